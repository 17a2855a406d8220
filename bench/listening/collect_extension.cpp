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
//   __nuvraBenchCollect("noncritical")  what it does under moderate pressure
//                                   (dead cached resources, font and text
//                                   caches), then the collection
//   __nuvraBenchCollect("code")     compiled JavaScript thrown away, then the
//                                   collection
//   __nuvraBenchStats()             the engine's own counts: its JavaScript
//                                   heap, the committed memory of its
//                                   allocator and what the system allocator
//                                   has handed out
//
// Collections run from the main loop, outside any script; the call returns a ticket
// and __nuvraBenchCollected() the number of the last one done.
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

// Exported by the engine's library but not declared in its public headers.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);
extern "C" void pas_scavenger_run_synchronously_now(void);
namespace JSC {
enum DeleteAllCodeEffort { PreventCollectionAndDeleteAllCode, DeleteAllCodeIfNotCollecting };
class VM {
 public:
  void deleteAllCode(DeleteAllCodeEffort);
};
}  // namespace JSC
extern "C" JSObjectRef JSGetMemoryUsageStatistics(JSContextRef);
namespace WTF {
struct FastMallocStatistics {
  size_t reservedVMBytes;
  size_t committedVMBytes;
  size_t freeListBytes;
};
FastMallocStatistics fastMallocStatistics();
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

enum class Mode { gc, release, noncritical, code };

struct Job {
  Mode mode;
  double ticket;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (job->mode == Mode::release) {
    WTF::MemoryPressureHandler::singleton().releaseMemory(WTF::Critical::Yes, WTF::Synchronous::Yes);
  }
  if (job->mode == Mode::noncritical) {
    WTF::MemoryPressureHandler::singleton().releaseMemory(WTF::Critical::No, WTF::Synchronous::Yes);
  }
  // A context group is the engine's VM under another name.
  if (job->mode == Mode::code && g_context) {
    reinterpret_cast<JSC::VM*>(const_cast<OpaqueJSContextGroup*>(JSContextGetGroup(g_context)))
        ->deleteAllCode(JSC::DeleteAllCodeIfNotCollecting);
  }
  if (g_context) JSSynchronousGarbageCollectForDebugging(g_context);
  pas_scavenger_run_synchronously_now();
  malloc_trim(0);
  g_done = job->ticket;
  delete job;
  return G_SOURCE_REMOVE;
}

JSValueRef collect(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  Mode mode = Mode::gc;
  if (argc > 0 && JSValueIsString(ctx, argv[0])) {
    JSStringRef s = JSValueToStringCopy(ctx, argv[0], nullptr);
    if (JSStringIsEqualToUTF8CString(s, "release")) mode = Mode::release;
    if (JSStringIsEqualToUTF8CString(s, "code")) mode = Mode::code;
    if (JSStringIsEqualToUTF8CString(s, "noncritical")) mode = Mode::noncritical;
    JSStringRelease(s);
  }
  g_issued += 1;
  g_idle_add(run_job, new Job{mode, g_issued});
  return JSValueMakeNumber(ctx, g_issued);
}

JSValueRef collected(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  return JSValueMakeNumber(ctx, g_done);
}

// The engine's own counts: the JavaScript heap (what the page's objects
// hold) and the engine allocator's committed memory (the rest of the engine).
JSValueRef stats(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  JSObjectRef out = JSGetMemoryUsageStatistics(ctx);
  auto fm = WTF::fastMallocStatistics();
  JSStringRef n = JSStringCreateWithUTF8CString("fastMallocCommitted");
  JSObjectSetProperty(ctx, out, n, JSValueMakeNumber(ctx, static_cast<double>(fm.committedVMBytes)), 0, nullptr);
  JSStringRelease(n);
  struct mallinfo2 mi = mallinfo2();
  n = JSStringCreateWithUTF8CString("systemMallocInUse");
  JSObjectSetProperty(ctx, out, n, JSValueMakeNumber(ctx, static_cast<double>(mi.uordblks + mi.hblkhd)), 0, nullptr);
  JSStringRelease(n);
  return out;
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
  define(ctx, "__nuvraBenchStats", stats);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
