/*
 * Turns an XML property list into JSON by parsing it with libxml2 and walking the tree. read_plist
 * checks the root and passes its one value to read_value, which recurses through arrays and dicts;
 * the first error at any depth ends the walk and is returned. The tree is owned by read_plist and
 * freed when it returns, so the JSON holds copies of the text.
 */
#include "plist_reader.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <memory>
#include <string_view>
#include <vector>

namespace varnel::testing {
namespace {

using nlohmann::json;

// A view into the node's own name, valid only while the document is.
std::string_view name_of(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// Joins the text of the whole subtree with entities decoded, so `&amp;` arrives as `&`. libxml2
// allocates the string and the caller must release it with xmlFree.
std::string text_of(const xmlNode* node) {
  std::unique_ptr<xmlChar, decltype(xmlFree)> content(xmlNodeGetContent(node), xmlFree);
  return content ? reinterpret_cast<const char*>(content.get()) : "";
}

bool only_whitespace(const xmlNode* node) {
  for (char c : text_of(node))
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// The element children of `parent`; any text between them other than layout is an error.
Result<std::vector<const xmlNode*>> elements_of(const xmlNode* parent) {
  std::vector<const xmlNode*> elements;
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) {
      elements.push_back(child);
    } else if (child->type == XML_TEXT_NODE) {
      if (!only_whitespace(child))
        return fail("stray text in <" + std::string(name_of(parent)) + ">");
    } else if (child->type != XML_COMMENT_NODE) {
      // CDATA sections and processing instructions end up here; only comments are passed over.
      return fail("unexpected node in <" + std::string(name_of(parent)) + ">");
    }
  }
  return elements;
}

bool has_element_children(const xmlNode* node) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if (child->type == XML_ELEMENT_NODE) return true;
  return false;
}

Result<json> read_value(const xmlNode* node) {
  const std::string_view name = name_of(node);
  if (name == "true" || name == "false") {
    // Even a space between the tags is a child node, so `<true> </true>` is refused.
    if (node->children != nullptr) return fail("<" + std::string(name) + "> must be empty");
    return json(name == "true");
  }
  if (name == "string" || name == "integer") {
    // Checked first because text_of would flatten nested elements: `<string>a<b>c</b></string>`
    // would read as "ac".
    if (has_element_children(node)) return fail("<" + std::string(name) + "> holds elements");
    std::string text = text_of(node);
    if (name == "string") return json(std::move(text));
    long long number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must use up the whole text: "-7" passes, while "7x", " 7" and a value too large
    // for long long fail.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
      return fail("bad <integer> '" + text + "'");
    return json(number);
  }
  // This runs before the name is known to be supported, so `<data>AA==</data>` is reported as
  // stray text and not as an unsupported element.
  auto children = elements_of(node);
  if (!children) return fail(children.error());
  if (name == "array") {
    json array = json::array();
    for (const xmlNode* child : children.value()) {
      auto item = read_value(child);
      if (!item) return item;
      array.push_back(std::move(item.value()));
    }
    return array;
  }
  if (name == "dict") {
    json object = json::object();
    const auto& items = children.value();
    // Children come in pairs, key then value. An odd count is caught at the last key, before
    // items[i + 1] would read past the end.
    for (std::size_t i = 0; i < items.size(); i += 2) {
      if (name_of(items[i]) != "key") return fail("expected <key> in <dict>");
      const std::string key = text_of(items[i]);
      if (i + 1 == items.size()) return fail("key '" + key + "' has no value");
      // Needed before the assignment below, which would silently replace the earlier value.
      if (object.contains(key)) return fail("key '" + key + "' appears twice");
      auto item = read_value(items[i + 1]);
      if (!item) return item;
      object[key] = std::move(item.value());
    }
    return object;
  }
  return fail("unsupported plist element <" + std::string(name) + ">");
}

}  // namespace

Result<json> read_plist(const std::filesystem::path& file) {
  // No network and no external DTD: the document must stand on its own.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!document) {
    const xmlError* error = xmlGetLastError();
    return fail(file.string() + " is not well-formed XML" +
                (error && error->message ? std::string(": ") + error->message : ""));
  }
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr || name_of(root) != "plist") return fail("the root element is not <plist>");
  auto values = elements_of(root);
  if (!values) return fail(values.error());
  if (values.value().size() != 1) return fail("<plist> must hold exactly one value");
  return read_value(values.value().front());
}

}  // namespace varnel::testing
