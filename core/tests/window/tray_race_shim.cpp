// Preloaded into the launcher, it fixes the order of the indicator library's two start-up
// lookups: the library's watch of the tray host answers before its own session-bus request
// completes. Left to chance that order comes up now and then; here it comes up every time.
// Calls from every other library go to GIO unchanged.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstring>

namespace {

using BusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
using WatchName = guint (*)(GBusType, const gchar*, GBusNameWatcherFlags, GBusNameAppearedCallback,
                            GBusNameVanishedCallback, gpointer, GDestroyNotify);

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool from_indicator_library(const void* function) {
  Dl_info info{};
  return function != nullptr && dladdr(function, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "libayatana-appindicator") != nullptr;
}

struct HeldRequest {
  GBusType type;
  GCancellable* cancellable;
  GAsyncReadyCallback callback;
  gpointer data;
};
bool holding = false;
HeldRequest held{};
GBusNameAppearedCallback library_appeared = nullptr;
GBusNameVanishedCallback library_vanished = nullptr;

void release_held_request() {
  if (!holding) return;
  holding = false;
  next<BusGet>("g_bus_get")(held.type, held.cancellable, held.callback, held.data);
}

void host_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer data) {
  library_appeared(bus, name, owner, data);
  release_held_request();
}

void host_vanished(GDBusConnection* bus, const gchar* name, gpointer data) {
  library_vanished(bus, name, data);
  release_held_request();
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
  if (!holding && library_appeared != nullptr &&
      from_indicator_library(reinterpret_cast<const void*>(callback))) {
    holding = true;
    held = {type, cancellable, callback, data};
    return;
  }
  next<BusGet>("g_bus_get")(type, cancellable, callback, data);
}

extern "C" guint g_bus_watch_name(GBusType type, const gchar* name, GBusNameWatcherFlags flags,
                                  GBusNameAppearedCallback appeared,
                                  GBusNameVanishedCallback vanished, gpointer data,
                                  GDestroyNotify free_data) {
  if (library_appeared == nullptr && g_strcmp0(name, "org.kde.StatusNotifierWatcher") == 0 &&
      from_indicator_library(reinterpret_cast<const void*>(appeared))) {
    library_appeared = appeared;
    library_vanished = vanished;
    appeared = host_appeared;
    vanished = host_vanished;
  }
  return next<WatchName>("g_bus_watch_name")(type, name, flags, appeared, vanished, data,
                                             free_data);
}
