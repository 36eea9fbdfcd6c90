// Sanitizer defaults for every test program: an allocation too large to satisfy returns
// null (so the containers' out-of-memory paths can be tested) and leaks are reported.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:detect_leaks=1";
}
