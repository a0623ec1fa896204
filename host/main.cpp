// mirelock-host: the reference host. Loads the plug-in file and drives it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "host/commands.h"
#include "host/core/host_collection.h"
#include "host/core/plugin_library.h"
#include "host/edit_command.h"

namespace {

// Loads the plug-in, lets its entry fill a collection and prints the description. The library is
// declared before the collection, so the collection is destroyed while the plug-in is still
// loaded.
int List(const std::string& pluginPath) {
  host::PluginLibrary plugin(pluginPath);
  host::HostCollection collection;
  const hostapi::Result result = plugin.Entry()(&collection);
  std::fputs(host::DescribeCollection(collection).c_str(), stdout);
  // The description is printed even when the entry reports a failure, so a partial collection can
  // still be inspected; only the exit code tells of the failure.
  if (result != hostapi::kResultSuccess) {
    std::fprintf(stderr, "mirelock-host: the description returned %d\n", result);
    return 1;
  }
  return 0;
}

}  // namespace

// Parses exactly one subcommand, runs it and maps the outcome to an exit code: 0 on success or
// help, 2 for a command line CLI11 rejects, and 1 when a command throws or the plug-in's
// description fails.
int main(int argc, char** argv) {
  CLI::App app{"mirelock-host: reference host for the Mirelock plug-in"};
  // Exactly one subcommand must be given; with none, or with two, the parse fails and main returns
  // 2.
  app.require_subcommand(1);
  app.fallthrough();  // --plugin may follow the command too
  // The default is computed before parsing, so --plugin overrides both MIRELOCK_PLUGIN and the
  // build-time path, and the help shows the path that would be used.
  std::string pluginPath = host::DefaultPluginPath();
  app.add_option("--plugin", pluginPath, "plug-in file to load")->capture_default_str();

  CLI::App* list = app.add_subcommand("list", "print the modules the plug-in describes");

  std::string paramsModule;
  CLI::App* params = app.add_subcommand("params", "print every host parameter of a module");
  params->add_option("module", paramsModule, "module id: lfo, sync, Function, ...")->required();

  // Every render option writes straight into o, which RunRender then receives whole; options
  // without capture_default_str keep their struct defaults without showing them in the help.
  host::RenderOptions o;
  CLI::App* render = app.add_subcommand("render", "render a module into a 32-bit float WAV file");
  render->add_option("module", o.moduleID, "module id: lfo, sync, Function, ...")->required();
  render->add_option("--seconds", o.seconds, "length of the rendered signal")->required();
  render->add_option("--out", o.outPath, "WAV file to write, every output channel")->required();
  render->add_option("--rate", o.rate, "sample rate")->capture_default_str();
  render->add_option("--block", o.block, "frames per block, also the host's maximum block")
      ->capture_default_str();
  render->add_option("--tempo", o.tempo, "transport tempo in BPM")->capture_default_str();
  render->add_option("--meter", o.meter, "transport meter N/D")->capture_default_str();
  bool playing = true;
  // Only o.stopped reaches RunRender; --play exists so that giving it together with --stopped is a
  // parse error.
  CLI::Option* play = render->add_flag("--play", playing, "the transport plays (the default)");
  CLI::Option* stopped = render->add_flag("--stopped", o.stopped, "the transport is stopped");
  play->excludes(stopped);
  render->add_flag("--no-transport", o.noTransport, "a host without a transport");
  render->add_option("--start", o.start, "song position of the first sample, in quarter notes")
      ->capture_default_str();
  render->add_option("--loop", o.loop, "transport loop START:END in quarter notes");
  // allow_extra_args(false) makes each --set take one value, so repeating the option builds the
  // list and a following positional word is not swallowed as another setting.
  render
      ->add_option("--set", o.sets,
                   "\"Parameter Name=value\": option name, plain value or the text shown")
      ->allow_extra_args(false);
  render->add_option("--midi", o.midiPath, "Standard MIDI File to play into the module");
  render->add_option("--note", o.notes, "a note TIME:NOTE:VELOCITY:LENGTH (seconds, channel 1)")
      ->allow_extra_args(false);
  render->add_option("--in", o.inPath, "WAV file for the inputs: main inputs, then side-chains");
  render->add_option("--save-state", o.saveStatePath, "write the instance's state after rendering");
  render->add_option("--instance", o.instances,
                     "another instance, rendered after the first ones each block");
  render->add_option("--route", o.routes,
                     "A:OUT>B:IN: instance A's output OUT into instance B's input IN");
  render->add_option("--load-state", o.loadStatePath, "restore a state before the --set values");

  host::RunOptions live;
  CLI::App* run = app.add_subcommand(
      "run", "run modules live, paced to the wall clock, until the time runs out or Ctrl-C");
  // Positional and vector-valued: every remaining module id becomes one instance, in the order
  // given.
  run->add_option("module", live.moduleIDs, "module ids, one instance each: lfo, sync, ...")
      ->required();
  run->add_option("--osc-offset", live.oscOffsets,
                  "\"OSC Port Offset\" of the next instance (repeatable; default 0, off)")
      ->allow_extra_args(false);
  run->add_option("--seconds", live.seconds, "stop after this long (default: until interrupted)");
  run->add_option("--rate", live.rate, "sample rate")->capture_default_str();
  run->add_option("--block", live.block, "frames per block, also the host's maximum block")
      ->capture_default_str();
  run->add_option("--set", live.sets,
                  "\"Parameter Name=value\" for every instance, \"N:Name=value\" for instance N")
      ->allow_extra_args(false);
  run->add_option("--route", live.routes, "A:OUT>B:IN: instance A's output OUT into B's input IN")
      ->allow_extra_args(false);
  run->add_option("--load-state", live.loadStatePaths,
                  "state file of the next instance, restored before the --set values (repeatable)")
      ->allow_extra_args(false);
  run->add_option("--in", live.inPath,
                  "WAV file played in a loop into every instance: main inputs, then side-chains");

  host::EditOptions editing;
  CLI::App* edit = app.add_subcommand(
      "edit", "open a module's editor over a live instance until the window closes or Ctrl-C");
  edit->add_option("module", editing.moduleID, "module id: lfo, sync, Function, ...")->required();
  edit->add_option("--set", editing.sets,
                   "\"Parameter Name=value\": option name, plain value or the text shown")
      ->allow_extra_args(false);
  // A single value, unlike run's repeatable list, since edit opens one instance; RunEdit checks it
  // against the parameter's range.
  edit->add_option("--osc-offset", editing.oscOffset, "\"OSC Port Offset\" of the instance");
  edit->add_option("--seconds", editing.seconds, "close after this long (default: until closed)");
  // Each --screenshot adds one path; once any path is given, the editor exits after the last frame
  // instead of running until it is closed.
  edit->add_option("--screenshot", editing.screenshotPaths,
                   "write a frame as PNG and exit (with --seconds: the frame after that much "
                   "rendered signal); repeated, one frame per path")
      ->allow_extra_args(false);
  edit->add_option("--screenshot-interval", editing.screenshotInterval,
                   "seconds of rendered signal between the frames of repeated --screenshot")
      ->capture_default_str();
  edit->add_option("--input-sine", editing.inputSineHz,
                   "feed every input a sine of this frequency in Hz (amplitude 0.5)");
  edit->add_option("--in", editing.inPath,
                   "WAV file played in a loop into the inputs: main inputs, then side-chains");
  edit->add_option("--rate", editing.rate, "sample rate")->capture_default_str();
  edit->add_option("--block", editing.block, "frames per block, also the host's maximum block")
      ->capture_default_str();
  edit->add_option("--load-state", editing.loadStatePath,
                   "restore a state before the --set values");
  edit->add_option("--save-state", editing.saveStatePath,
                   "write the instance's state once the editor has closed");

  // app.exit prints the error, or the help text, and returns its code; help gives 0, which stays
  // 0, and any real parse error becomes 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  // require_subcommand(1) leaves exactly one of these parsed; list returns its own code, and the
  // others return 0 by falling through when they do not throw.
  try {
    if (list->parsed()) return List(pluginPath);
    if (params->parsed()) host::RunParams(pluginPath, paramsModule);
    if (render->parsed()) host::RunRender(pluginPath, o);
    if (run->parsed()) host::RunLive(pluginPath, live);
    if (edit->parsed()) host::RunEdit(pluginPath, editing);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirelock-host: %s\n", e.what());
    return 1;
  }
  return 0;
}
