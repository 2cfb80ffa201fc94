// One of the images the crash-capture benchmark loads many copies of.
extern "C" int crash_bench_image_function(int x) { return x * 3 + 1; }
