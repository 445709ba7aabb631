// Compiled into every test program (and the race canary) directly, so the linker always keeps it.
// Sanitizer defaults, read by the runtimes before main. Huge requests must come back as a null
// block (which the memory managers turn into std::bad_alloc), as they do without the sanitizer.
extern "C" const char *__asan_default_options() { return "detect_leaks=1:allocator_may_return_null=1"; }
extern "C" const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
extern "C" const char *__tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1";
}
// QtCore's own wait condition inside QThread is reported at thread teardown (Qt is not
// instrumented). Our code never uses QWaitCondition, so these match nothing of ours.
// A signal a worker thread emits to the GUI thread travels as an event that QtCore allocates on
// the worker and, once delivered, deletes itself inside sendPostedEvents on the GUI thread; the
// hand-over is guarded by a lock compiled into QtCore, which the race detector cannot see. Only a
// free called directly by that QtCore function carries its name: our slots and destructors run
// from it but are instrumented frames of their own, so races in them are still reported.
// The canary program proves that races are still reported.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:QWaitCondition::wakeAll\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n";
}
