/*
 * Answers the web view's requests under a custom URI scheme from the asset table, without a
 * server. Registration hands WebKit the handler and the table; each request then looks up its
 * path, wraps the bytes in a stream and finishes with a response or an error.
 */
#include "platform/gtk/wkg_scheme.hpp"

#include <string>

namespace varnel::platform::gtk {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets->serve(path != nullptr && *path != '\0' ? path : "/");
  if (!served) {
    // An unknown path does not end here, because the table falls back to the page document; this
    // is for a table without one or an entry that does not decompress.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes move to the heap because WebKit may still read the stream after this function
  // returns. GBytes points into the string without copying and deletes it with its last reference.
  auto* bytes = new std::string(std::move(served.value().bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served.value().content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& scheme,
                          const AssetTable* assets) {
  // The table is passed as a bare pointer with no destroy function, so it must outlive the
  // context's use of the scheme. The cast only fits the parameter type: the handler reads it as
  // const again.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<AssetTable*>(assets), nullptr);
  // The page's module script is fetched in CORS mode; a secure, CORS-enabled scheme gives the
  // page a proper origin of its own.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace varnel::platform::gtk
