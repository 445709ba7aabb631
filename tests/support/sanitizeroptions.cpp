// Compiled into every test program (and the race canary) directly, so the linker always keeps it.
// Sanitizer defaults, read by the runtimes before main. Huge requests must come back as a null
// block (which the memory managers turn into std::bad_alloc), as they do without the sanitizer.
extern "C" const char *__asan_default_options() { return "detect_leaks=1:allocator_may_return_null=1"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
extern "C" const char *__tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1"; }
// QtCore's own wait condition inside QThread is reported at thread teardown (Qt is not
// instrumented). Our code never uses QWaitCondition, so these match nothing of ours; the canary
// program proves that races are still reported.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:QWaitCondition::wakeAll\n";
}
