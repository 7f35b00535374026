// Ending the count of a log line repeated in a row before the log ends: for a test that reads
// what each of its steps logged, so that a line of an earlier step is not taken for a repeat.
#pragma once

// Logs the count of the last line's repeats, if it has any, and forgets that line: the next
// line is written whatever it is. The end of the log (logger_finalize, the program's exit)
// does this too.
void logger_end_repeats();
