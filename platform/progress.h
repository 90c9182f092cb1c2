// The progress of a long operation (write, erase check, verify, read back) on the terminal: a
// bar, the percentage, the blocks done of the total, the time elapsed and the time left.
//
// Only standard error carries it, and only when that is a terminal; never a pipe or a file, and
// nothing of it reaches standard output. When standard output is the same terminal, the text
// stands after what the line already holds ("write ...."), and is taken away again with the
// terminal's erase to the end of the line before anything else is printed (each further dot,
// the line's end): once the operation is over the screen holds the lines it would hold without
// it. When standard output goes elsewhere the progress is a line of its own on the terminal,
// taken away at the end. The cursor is put back to where the text begins, so that whatever
// comes next (a dot, the echo of a key such as ^C) stands where it would stand without it.
//
// The sink (Say) tells the progress of every text it prints, before (ProgressBeforePrint) and
// after (ProgressPrinted), so that the progress is out of the way and knows the column the
// terminal's cursor stands at.
#pragma once

#include <cstddef>
#include <cstdint>

// -Q: no progress at all.
void ProgressEnable(bool on);

// An operation of total blocks begins, goes on (done of them finished) and ends.
void ProgressBegin(uint32_t total);
void ProgressAdvance(uint32_t done);
void ProgressEnd();

// Before the process stops for Ctrl-Z: the progress is taken away, and the line is no longer
// known (the shell writes on the terminal) until the next line feed.
void ProgressSuspend();

// For the sink: before a text is printed, and after, with the stream it goes to (standard output,
// or standard error).
void ProgressBeforePrint(bool toOutput);
void ProgressPrinted(bool toOutput, const char* text);

// The progress text for room columns (the longest form that fits; empty when none does),
// elapsedMs after the start with done of total blocks finished. Plain ASCII.
void ProgressText(uint32_t done, uint32_t total, uint64_t elapsedMs, size_t room, char* text,
                  size_t size);
