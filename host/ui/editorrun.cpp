#include "runapplication.h"

#include "host/pscontext.h"

// The editor window is not part of this build yet: a start call over a suitable layer says so by
// its result code rather than passing for a cancel.
void runEditor(PSContext *context, QWidget *, QSettings &) { context->result = kHostErrEditorUnavailable; }
