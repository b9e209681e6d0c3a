// A library for the library-loading tests: one C export.
extern "C" __attribute__((visibility("default"))) int rp_test_plugin_answer(int x) { return x * 2 + 1; }
