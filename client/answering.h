// Keeping the program's windows answering while the GUI thread waits: for a reply, or for work that
// takes seconds on a large node list (its decoding and parsing).
#pragma once

#include <functional>

namespace client {

// Handles the messages other threads sent to this thread's windows, then the pending paints;
// nothing else, so that no click or timer runs in the middle of what the thread waits for.
void AnswerWindows();

// Runs work on a thread of its own while the main thread keeps its windows answering, and returns
// when the work is done; an exception of the work is raised again here. On any other thread the
// work simply runs. The work must touch no window.
void RunAnswering(const std::function<void()>& work);

} // namespace client
