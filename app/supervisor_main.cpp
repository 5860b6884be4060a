// nimbo-node-supervisor: runs the wallet's background node task for the user's session (started
// by the session's autostart entry, or by the wallet to start the node now).
#include "platform/session_task.hpp"

int main(int argc, char** argv) { return platform::session_supervisor_main(argc, argv); }
