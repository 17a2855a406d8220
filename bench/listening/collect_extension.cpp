// A web process extension for the listening benchmark only: it gives the page
// a way to make the engine collect its garbage now, so that a memory sample
// tells what the page still holds from what a collection would give back.
// Loaded by the test client and the bare player when NUVRA_TEST_WEB_EXTENSIONS
// names its folder; the shipped executable never loads web extensions.
//
//   __nuvraBenchCollect("gc")       a full, synchronous JavaScript collection,
//                                   then the engine's allocator returns freed
//                                   pages to the system
//   __nuvraBenchCollect("release")  what the web process does under critical
//                                   memory pressure (caches purged, collection)
//
// Both run from the main loop, outside any script; the call returns a ticket
// and __nuvraBenchCollected() the number of the last one done.
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

// Exported by the engine's library but not declared in its public headers.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);
extern "C" void pas_scavenger_run_synchronously_now(void);
namespace WTF {
enum class Critical : bool { No, Yes };
enum class Synchronous : bool { No, Yes };
class MemoryPressureHandler {
 public:
  static MemoryPressureHandler& singleton();
  void releaseMemory(Critical, Synchronous);
};
}  // namespace WTF

namespace {

JSGlobalContextRef g_context = nullptr;
double g_issued = 0;
double g_done = 0;

struct Job {
  bool release;
  double ticket;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->release) {
    WTF::MemoryPressureHandler::singleton().releaseMemory(WTF::Critical::Yes, WTF::Synchronous::Yes);
  }
  if (g_context) JSSynchronousGarbageCollectForDebugging(g_context);
  pas_scavenger_run_synchronously_now();
  malloc_trim(0);
  g_done = job->ticket;
  delete job;
  return G_SOURCE_REMOVE;
}

JSValueRef collect(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  bool release = false;
  if (argc > 0 && JSValueIsString(ctx, argv[0])) {
    JSStringRef s = JSValueToStringCopy(ctx, argv[0], nullptr);
    release = JSStringIsEqualToUTF8CString(s, "release");
    JSStringRelease(s);
  }
  g_issued += 1;
  g_idle_add(run_job, new Job{release, g_issued});
  return JSValueMakeNumber(ctx, g_issued);
}

JSValueRef collected(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  return JSValueMakeNumber(ctx, g_done);
}

void define(JSGlobalContextRef ctx, const char* name, JSObjectCallAsFunctionCallback fn) {
  JSStringRef n = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), n, JSObjectMakeFunctionWithCallback(ctx, n, fn),
                      kJSPropertyAttributeDontEnum, nullptr);
  JSStringRelease(n);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_context = ctx;
  define(ctx, "__nuvraBenchCollect", collect);
  define(ctx, "__nuvraBenchCollected", collected);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
