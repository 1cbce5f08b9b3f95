// A module that picks its code by operating system instead of asking platform/.
int page_size() {
#if defined(__APPLE__)
  return 16384;
#else
  return 4096;
#endif
}
