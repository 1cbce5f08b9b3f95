// Prints ui/src/nativeTexts.ts, the page's copy of every failure text the core can answer with
// and its code. scripts/text-table writes it into the front end; the app tests fail while the
// checked-in copy differs.
#include <iostream>

#include "app/page_texts.hpp"

int main() {
  std::cout << varnel::page_text_module_source();
  return 0;
}
