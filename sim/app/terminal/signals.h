// The signals that end a run or change its terminal: SIGINT and SIGTERM end
// it, and so does SIGHUP unless the program was started with it ignored
// (nohup); with the live view SIGWINCH lays the screen out afresh.
#pragma once

namespace sim {

void install_signals(bool show);
bool stop_requested();
bool hung_up();
// True once after each change of the terminal's size.
bool take_resize();

}  // namespace sim
