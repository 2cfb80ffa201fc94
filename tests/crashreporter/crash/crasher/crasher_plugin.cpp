// A library the crasher loads after the crash capture started, and crashes
// in: its image must be in the record, and its frames must name it.

volatile int* volatile gPluginNowhere = nullptr;

extern "C" __attribute__((visibility("default"), noinline)) void crasher_plugin_crash() { *gPluginNowhere = 2; }
