#pragma once

#include <string>
#include <vector>

namespace lumetra::script {

// Runs the Python file argv[0] as `__main__` with sys.argv set to `argv`,
// as `python FILE ARGS...` would, in the embedded interpreter (started when
// it is not running yet) and on the calling thread. Gives the exit status
// by Python's own rules:
//   - the script ends normally, or raises SystemExit(None): 0;
//   - SystemExit with an int: that int;
//   - SystemExit with anything else: the value printed on stderr, 1;
//   - any other exception: its traceback on stderr, 1.
// sys.stdout and sys.stderr are flushed before it returns. Threads the
// script started may still run then: callers end the process without
// finalising the interpreter, which would wait for them.
// Throws std::runtime_error only when the interpreter cannot start.
int run_path(const std::vector<std::string>& argv);

}  // namespace lumetra::script
