// Diagnostics of the scripting services on standard output, each line prefixed "@@@ " so that it
// stands out in a host's log: start-up scripts that fail, inconsistent OSC path registrations.
#pragma once

namespace QV {

// Receives each finished text, prefix included. Called on whatever thread reports.
using ScriptOutputSink = void (*)(const char* text);

// Replaces the sink and returns the previous one; null restores the default (standard output).
ScriptOutputSink SetScriptOutputSink(ScriptOutputSink sink);

// "@@@ " followed by the printf-style text; no newline is added.
void ScriptPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace QV
