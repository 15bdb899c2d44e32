#include <string>
#include <string_view>
#include <vector>

#include "runtime_bundle/commands/bundle_tool.hpp"
#include "runtime_bundle/host/environment.hpp"
#include "support/fs/room_to_start.hpp"
#include "support/fs/std_streams.hpp"

namespace {

// The failure line of a start without room, with the command's prefix where the command
// line names one of the tool's commands; a shortage of memory is said as it is said
// anywhere else in that command.
int say_no_room(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  const std::string_view second = argc > 2 ? argv[2] : "";
  if (first == "key" && (second == "generate" || second == "pubkey")) {
    const bool generate = second == "generate";
    vesk::say_without_room({"vesk-runtime-bundle key ", second, ": ",
                            generate ? "" : "i/o: ", vesk::kNoRoomText, "\n"});
  } else if (first == "build" || first == "verify" || first == "path") {
    vesk::say_without_room({"vesk-runtime-bundle ", first, ": i/o: ", vesk::kNoRoomText, "\n"});
  } else {
    vesk::say_without_room({"vesk-runtime-bundle: ", vesk::kNoRoomText, "\n"});
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  vesk::prepare_standard_streams();
  if (!vesk::has_room_to_start()) return say_no_room(argc, argv);
  std::vector<std::string> args(argv, argv + argc);
  vesk::StdWriter out(1, "stdout");
  vesk::StdWriter err(2, "stderr");
  vesk::ProcessEnvironment env;
  return vesk::run_bundle_tool(args, out, err, env);
}
