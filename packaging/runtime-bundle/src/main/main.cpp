#include <string>
#include <vector>

#include "runtime_bundle/commands/bundle_tool.hpp"
#include "runtime_bundle/host/environment.hpp"
#include "support/fs/std_streams.hpp"

int main(int argc, char** argv) {
  vesk::prepare_standard_streams();
  std::vector<std::string> args(argv, argv + argc);
  vesk::StdWriter out(1, "stdout");
  vesk::StdWriter err(2, "stderr");
  vesk::ProcessEnvironment env;
  return vesk::run_bundle_tool(args, out, err, env);
}
