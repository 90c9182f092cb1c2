// Between the Windows files of the platform layer: what the console handler (stops_win.cpp)
// needs of the others, and what it gives them.
#pragma once

// From the console: puts back the output code page the run found; safe on any thread.
void RestoreOutputCp();

// From the files: removes the temporary files of the replacements under way, before a quick
// end; calls the system alone, so that it is safe on the handler's thread.
void RemoveLiveTemporaries();

// Puts the console handler in place, once; the console setup does it before it changes the code
// page, so that a Ctrl-C at any moment after finds the code page to put back.
void CatchConsoleEvents();
