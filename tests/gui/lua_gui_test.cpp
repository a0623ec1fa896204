// The editor's Lua side over a real LFO instance: scripts from a skin folder in the user's data
// folder, run by the layer as an opening editor runs them, the tree and settings they make, and
// the errors of broken scripts, which must be reported and never end the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"
#include "gui/core/font.h"
#include "gui/core/group.h"
#include "gui/core/pv_manager.h"
#include "gui/core/texture.h"
#include "gui/lua/plugin_lua_gui.h"
#include "gui/widgets/button.h"
#include "gui/widgets/drop_down.h"
#include "gui/widgets/knob.h"
#include "gui/widgets/label.h"
#include "gui/widgets/message_panel.h"
#include "gui/widgets/text_field.h"
#include "gui_test_support.h"
#include "lua_layer_support.h"
#include "platform/prefs/prefs.h"
#include "png_codec.h"
#include "support/lua_budget_routes.h"
#include "support/module_host.h"

namespace {

namespace fs = std::filesystem;

class LuaGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* data = std::getenv("MIRELOCK_DATA_DIR");
    ASSERT_NE(data, nullptr);
    skin_ = fs::path(data) / "Quorvel" / "Mirelock" / "Skins" / "Test" / "Contents" / "Resources";
    fs::create_directories(skin_);
    platform::WriteSkinName("Test");
    // Textures are only read on the render thread; the file must exist to be chosen.
    Write("atlas.png", "not read here");
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(skin_ / name, std::ios::binary) << text;
  }

  // A blank RGBA image of the skin.
  void WritePng(const std::string& name, int width, int height) {
    const std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    ASSERT_TRUE(guitest::WritePngFile((skin_ / name).string(), width, height, rgba));
  }

  // A string's Lua literal.
  static std::string Quoted(const std::string& text) { return "[[" + text + "]]"; }

  // As an opening editor: the layer, the manager, then the layer's set-up.
  void Open() {
    manager_ = std::make_unique<PVmanager>(&lfo_.Module());
    gui_ = std::make_unique<QV::PluginLuaGui>(&lfo_.Module(), nullptr);
    gui_->Setup(*manager_);
  }

  std::string Errors() const { return guitest::JoinedErrors(*gui_); }

  double GlobalNumber(const char* name) {
    lua_State* L = gui_->State();
    lua_getglobal(L, name);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }

  // The text of the message panel, which must come first among the root's children (hit and
  // drawn over every control); empty without one.
  std::string ShownMessage() const {
    const auto panels = Made<QV::MessagePanel>();
    if (panels.size() != 1) return {};
    EXPECT_EQ(manager_->Root().Children().front(), panels[0]);
    return panels[0]->Text();
  }

  template <class T>
  std::vector<T*> Made() const {
    return guitest::MadeElements<T>(*manager_);
  }

  testsupport::ModuleInstance lfo_{"lfo", 48000, 512};
  fs::path skin_;
  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::PluginLuaGui> gui_;  // goes before the manager, as in the editor
};

constexpr const char* kRenderers = R"(
  theKnobRenderer = arcKnobRenderer(texture("atlas.png"), 0, 0, 64, 64, 0)
)";

TEST_F(LuaGuiTest, ASkinScriptBuildsTheTreeTheSizeAndTheSettings) {
  Write("gui.lua",
        "function getFont() return {{name = 'missing.ttf', size = 9}, "
        "{name = 'DejaVuSans.ttf', size = 12}} end\n"
        "getLabelFont = getLabelFont or getFont\n");
  Write("gui_lfo.lua", std::string(R"(
    function getWindowSize() return "320.7", 210 end
    function createUI()
)") + kRenderers + R"(
      local a = knob("Offset L", "label", 10, 20, 34)
      local b = knob("Offset L", 10, 20, 34)
      add(a)
      local osc = group("OSC")
      local small = group("Small", {1, 2})
      osc:add(b)
      small:add(dropDown("Sync L", 100, 20, 60, 16))
      local l = label("Hello", 150, 170, "left", 100, 20)
      add(l)
      knobState = a:getState() and 1 or 0
      rateIndex = getParameterID("Offset L")
      setParameter("Offset L", 0.5)
      offset = getParameter("Offset L")
      visible = elementIsVisible(l) and 1 or 0
    end
  )");
  Open();
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(gui_->Message(), "");
  EXPECT_EQ(manager_->WindowWidth(), 320);
  EXPECT_EQ(manager_->WindowHeight(), 210);
  ASSERT_NE(manager_->MainFont(), nullptr);
  EXPECT_EQ(manager_->MainFont()->Size(), 12);
  EXPECT_NE(manager_->LabelFont(), nullptr);

  // Both spellings of knob make the same knob.
  const auto knobs = Made<QV::ArcKnob>();
  ASSERT_EQ(knobs.size(), 2u);
  QV::Box a;
  QV::Box b;
  knobs[0]->UnionBounds(a);
  knobs[1]->UnionBounds(b);
  EXPECT_EQ(a.minX, b.minX);
  EXPECT_EQ(a.maxY, b.maxY);
  EXPECT_EQ(knobs[0]->Parent(), &manager_->Root());

  const auto groups = Made<QV::NamedGroup>();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->GetMargins().top, 10);
  EXPECT_EQ(groups[0]->GetMargins().right, 10);
  EXPECT_EQ(groups[1]->GetMargins().top, 1);
  EXPECT_EQ(groups[1]->GetMargins().bottom, 2);
  EXPECT_EQ(groups[1]->GetMargins().left, 0);
  EXPECT_EQ(knobs[1]->Parent(), groups[0]);
  EXPECT_EQ(Made<QV::PVDropDown>().at(0)->Parent(), groups[1]);

  EXPECT_EQ(GlobalNumber("knobState"), 0);
  EXPECT_EQ(GlobalNumber("rateIndex"), lfo_.Host().FindParameter("Offset L")->index - 1);
  EXPECT_FLOAT_EQ(GlobalNumber("offset"), 0.5);
  EXPECT_EQ(GlobalNumber("visible"), 1);
  EXPECT_TRUE(gui_->SetupFinished());
}

// Texts short enough to sit inside a string object itself, where a view kept across a move of
// that object would read freed bytes.
TEST_F(LuaGuiTest, ShortSkinFilesRunWhole) {
  struct Case {
    const char* script;
    double x;
  };
  const Case cases[] = {
      {"x = 1", 1},
      {"-- nothing", 0},
      {"local x = 1", 0},
      {"x = 123456789", 123456789},
      {"x=1234567891234", 1234567891234},
      {"x=12345678912345", 12345678912345},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Write("gui.lua", c.script);
    Write("gui_lfo.lua", std::string(c.script) + "\n");
    Open();
    EXPECT_EQ(Errors(), "");
    EXPECT_EQ(GlobalNumber("x"), c.x);
    gui_.reset();
    manager_.reset();
  }
}

// A skin names its own files with folders, and a font anywhere by its full path; every name that
// leads out of the skin is still refused.
TEST_F(LuaGuiTest, SkinFilesInSubfoldersAndFontsByFullPath) {
  const fs::path outside = skin_.parent_path().parent_path();  // the skin's own folder, not read
  std::string system_font;
  ASSERT_TRUE(QV::FindFontFile("DejaVuSerif.ttf", system_font));
  const fs::path font = outside / "MyFont.ttf";
  fs::copy_file(system_font, font);
  std::ofstream(outside / "outside.lua") << "ranOutside = 1\nreturn 1\n";
  fs::create_directories(skin_ / "img");
  fs::create_directories(skin_ / "lib" / "deeper");
  WritePng("img/knobs.png", 64, 32);
  Write("lib/helper.lua", "return 'helper', ...\n");
  Write("lib/deeper/more.lua", "return dofile('lib/helper.lua')\n");
  fs::create_symlink(outside / "outside.lua", skin_ / "lib" / "out.lua");
  fs::create_symlink(outside / "MyFont.ttf", skin_ / "img" / "out.png");

  const std::string leading_out[] = {"../../outside.lua",
                                     (outside / "outside.lua").string(),
                                     "lib/../../../outside.lua",
                                     "lib/out.lua",
                                     "img/out.png",
                                     "/etc/hostname",
                                     "lib/../../../MyFont.ttf"};
  std::string refusals = "refused = {}\n";
  for (const std::string& name : leading_out) {
    refusals += "refused[#refused + 1] = table.concat({tostring(pcall(dofile, " + Quoted(name) +
                ")), tostring(loadfile(" + Quoted(name) + ")), tostring(pcall(texture, " +
                Quoted(name) + "))}, ' ')\n";
  }
  Write("gui.lua", "function getFont() return {{name = " + Quoted(font.string()) +
                       ", size = 14}} end\n"
                       "fromLib = table.concat({dofile('lib/helper.lua'), "
                       "loadfile('lib/deeper/more.lua')()}, ' ')\n");
  Write("gui_lfo.lua", std::string(R"(
    function createUI()
)") + kRenderers + "      knobs = texture('img/knobs.png')\n" +
                           refusals + "    end\n");
  Open();
  EXPECT_EQ(Errors(), "");
  ASSERT_NE(manager_->MainFont(), nullptr);
  EXPECT_EQ(manager_->MainFont()->Path(), font.string());
  EXPECT_EQ(manager_->MainFont()->Size(), 14);

  lua_State* L = gui_->State();
  lua_getglobal(L, "fromLib");
  EXPECT_STREQ(lua_tostring(L, -1), "helper helper");
  lua_pop(L, 1);
  bool found = false;
  for (const auto& texture : manager_->Textures()) {
    if (texture->Path() == fs::canonical(skin_ / "img" / "knobs.png").string()) {
      found = true;
      EXPECT_EQ(texture->DecodedPixels(), 64u * 32u);
    }
  }
  EXPECT_TRUE(found);
  lua_getglobal(L, "refused");
  for (size_t i = 0; i < std::size(leading_out); ++i) {
    lua_rawgeti(L, -1, static_cast<int>(i + 1));
    EXPECT_STREQ(lua_tostring(L, -1), "false nil false") << leading_out[i];
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  EXPECT_EQ(GlobalNumber("ranOutside"), 0);
}

// The layer of a plug-in file that carries no script for the module.
class WithoutModuleScript : public QV::PluginLuaGui {
 public:
  explicit WithoutModuleScript(QvrlMirelockBase* plugin) : PluginLuaGui(plugin, nullptr) {
    resource_map_["gui_lfo.lua"] = 9999;  // an id no resource has
  }
};

TEST_F(LuaGuiTest, WithoutAnyScriptTheEditorSaysSo) {
  manager_ = std::make_unique<PVmanager>(&lfo_.Module());
  gui_ = std::make_unique<WithoutModuleScript>(&lfo_.Module());
  gui_->Setup(*manager_);
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(gui_->Message(), "No editor script for this module (gui_lfo.lua)");
  EXPECT_EQ(manager_->WindowWidth(), QV::PluginLuaGui::kMessageWidth);
  EXPECT_EQ(ShownMessage(), gui_->Message());
}

TEST_F(LuaGuiTest, SkinDefinitionsStandAndAHugeWindowIsClamped) {
  // The skin's gui.lua runs before the module script, which keeps what is already defined.
  Write("gui.lua", "function getWindowSize() return 5000, 3000 end\n");
  Write("gui_lfo.lua",
        "getWindowSize = getWindowSize or function() return 100, 100 end\n"
        "function createUI() add(label('x', 10, 10)) end\n");
  Open();
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(manager_->WindowWidth(), 1024);
  EXPECT_EQ(manager_->WindowHeight(), 512);
}

struct BrokenScript {
  const char* name;
  std::string script;
  const char* error;
};

TEST_F(LuaGuiTest, BrokenScriptsAreReportedAndTheEditorStillOpens) {
  const BrokenScript cases[] = {
      {"syntax", "function createUI( end", "[string \"gui_lfo.lua\"]:1:"},
      {"runtime in createUI", "function createUI() error('broken layout') end",
       "createUI: [string \"gui_lfo.lua\"]:1: broken layout"},
      {"unknown parameter", "function createUI() getParameterID('Nope') end",
       "parameter not found: 'Nope'"},
      {"group added as element", "function createUI() add(group('OSC')) end",
       "bad argument #1 to 'add' (element expected, got userdata)"},
      {"slider orientation",
       "function createUI() slider('Offset L', 0, 0, 9, 9, 'diagonal', 0, 0, 1, 1) end",
       "unknown slider orientation: diagonal"},
      {"texture nowhere", "function createUI() texture('nothing.png') end",
       "failed to find texture in resource id lookup"},
      {"knob without renderer", "function createUI() knob('Offset L', 0, 0, 9) end",
       "couldn't get theKnobRenderer"},
      {"unknown action", "function createUI() button('Nope', 'x', 0, 0, 9, 9) end",
       "button not found: Nope"},
      {"product function at top level", "stepEditor(0, 0, 0, 9, 9)",
       "attempt to call global 'stepEditor'"},
      {"endless loop", "while true do end", "ran over its time budget of"},
  };
  for (const BrokenScript& c : cases) {
    SCOPED_TRACE(c.name);
    Write("gui_lfo.lua", c.script);
    Open();
    EXPECT_NE(Errors().find(c.error), std::string::npos) << Errors();
    // The first line of the first error is on screen.
    ASSERT_FALSE(gui_->Errors().empty());
    EXPECT_EQ(gui_->Message(), gui_->Errors().front().substr(0, gui_->Message().size()));
    EXPECT_NE(gui_->Message().find(gui_->Errors().front().substr(0, 20)), std::string::npos);
    EXPECT_EQ(ShownMessage(), gui_->Message());
    gui_.reset();
    manager_.reset();
  }
}

// A skin's gui.lua that makes reading one global (any, for "*") an error, and writing new ones
// too when `frozen` is set.
std::string StrictGlobals(const char* name, bool frozen = false) {
  std::string script = std::string("local only = '") + name + "'\n" +
                       "setmetatable(_G, {__index = function(_, k)\n"
                       "  if only == '*' or k == only then error('undefined ' .. k, 2) end\n"
                       "end";
  if (frozen) script += ", __newindex = function(_, k) error('frozen: ' .. k, 2) end";
  return script + "})\n";
}

// Each case breaks one way into the state: the global lookups of the layer, the registration of
// the product's functions, the reads of what a font function returns, a nested entry's budget.
// Each error is reported like any script's, and the process goes on.
TEST_F(LuaGuiTest, EveryEntryIntoTheStateIsProtected) {
  const std::string module_script = std::string(R"(
    function getWindowSize() return 300, 200 end
    function createUI()
)") + kRenderers + R"(
      add(knob("Offset L", 10, 20, 34))
    end
  )";
  const std::string bad_font_entry =
      "{setmetatable({}, {__index = function(_, k) error('no font ' .. k) end})}";
  struct Case {
    const char* name;
    std::string skin;
    std::string module;
    const char* error;
  };
  const Case cases[] = {
      {"every global", StrictGlobals("*"), "", "undefined fontFileNames"},
      {"getWindowSize", StrictGlobals("getWindowSize"), "",
       "getWindowSize: undefined getWindowSize"},
      {"createUI", StrictGlobals("createUI"), "", "createUI: undefined createUI"},
      {"a font function", StrictGlobals("getTextFieldFont"), "",
       "getTextFieldFont: undefined getTextFieldFont"},
      {"the product's functions", StrictGlobals("nothing", true), module_script,
       "failed to add the editor's functions: frozen: setBackgroundTexture"},
      {"a font list's entry", "function getFont() return " + bad_font_entry + " end\n",
       module_script, "getFont: [string \"gui.lua\"]:1: no font name"},
      {"font()'s entry", "",
       "function createUI() font(function() return " + bad_font_entry + " end) end",
       "font: [string \"gui_lfo.lua\"]:1: no font name"},
      {"a loop after font()", "",
       "function createUI() font(function() return {} end) while true do end end",
       "createUI: [string \"gui_lfo.lua\"]:1: ran over its time budget of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("gui.lua", c.skin);
    Write("gui_lfo.lua", c.module);
    Open();
    EXPECT_NE(Errors().find(c.error), std::string::npos) << Errors();
    ASSERT_FALSE(gui_->Errors().empty());
    const std::string& first = gui_->Errors().front();
    EXPECT_EQ(gui_->Message(), first.substr(0, first.find('\n')));
    EXPECT_EQ(ShownMessage(), gui_->Message());
    gui_.reset();
    manager_.reset();
  }
}

// Skins are downloaded: each hostile call fails inside the skin's own pcall, and nothing outside
// the skin's folder is run, read, written or removed. What a skin may use still works.
TEST_F(LuaGuiTest, ASkinCanNeitherRunCommandsNorReachFilesOutsideItsFolder) {
  const fs::path outside = skin_.parent_path().parent_path().parent_path() / "outside.txt";
  const fs::path marker = outside.parent_path() / "marker";
  std::ofstream(outside) << "return 'outside'\n";
  Write("helper.lua", "return 'helper', ...\n");
  fs::create_symlink(outside, skin_ / "link.lua");
  const std::string o = outside.string();
  const std::string m = marker.string();
  struct Case {
    const char* name;
    std::string code;
  };
  const Case refused[] = {
      {"os.execute", "os.execute('touch " + m + "')"},
      {"os.exit", "os.exit(3)"},
      {"os.remove", "os.remove('" + o + "')"},
      {"os.rename", "os.rename('" + o + "', '" + m + "')"},
      {"os.getenv", "return os.getenv('HOME')"},
      {"os.tmpname", "return os.tmpname()"},
      {"read /etc/passwd", "return io.open('/etc/passwd'):read('*a')"},
      {"write a file", "io.open('" + m + "', 'w'):write('x')"},
      {"io.popen", "io.popen('touch " + m + "')"},
      {"dofile outside", "return dofile('" + o + "')"},
      {"dofile up", "return dofile('../../../outside.txt')"},
      {"loadfile outside", "return assert(loadfile('/etc/passwd'))"},
      {"a link out of the folder", "return assert(loadfile('link.lua'))"},
      {"require", "return require('io')"},
      {"package.loadlib", "return package.loadlib('libc.so.6', 'system')"},
      {"debug.sethook", "debug.sethook()"},
      {"newproxy", "return newproxy(true)"},
      {"precompiled chunk", "return assert(loadstring(string.dump(function() end)))"},
      {"precompiled load",
       "local s = string.dump(function() end) "
       "return assert(load(function() local r = s s = nil return r end))"},
  };
  std::string script = "results = {}\n";
  for (const Case& c : refused) {
    script += "results['" + std::string(c.name) + "'] = {pcall(function() " + c.code + " end)}\n";
  }
  script += R"(
    local a, b = dofile('helper.lua', 1)
    local f = assert(loadfile('helper.lua'))
    allowed = table.concat({a, tostring(b), f(), loadstring('return 1 + 1')(),
                            type(os.clock()), type(os.time()), os.date('!%Y', 0),
                            string.format('%d', math.floor(2.5))}, ' ')
  )";
  Write("gui.lua", script);
  Open();
  EXPECT_EQ(Errors(), "");
  lua_State* L = gui_->State();
  for (const Case& c : refused) {
    lua_getglobal(L, "results");
    lua_getfield(L, -1, c.name);
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    EXPECT_FALSE(lua_toboolean(L, -2)) << c.name << " gave " << luaL_optstring(L, -1, "nil");
    lua_pop(L, 4);
  }
  lua_getglobal(L, "allowed");
  EXPECT_STREQ(lua_tostring(L, -1), "helper nil helper 2 number number 1970 2");
  lua_pop(L, 1);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(outside));
  // The built-in layout still came after the skin's gui.lua.
  EXPECT_TRUE(gui_->SetupFinished());
  EXPECT_FALSE(Made<QV::ArcKnob>().empty());
}

// Where a hostile line of Lua runs: at the top of the skin's gui.lua, or at the end of the
// built-in layout's createUI, where the displays' functions exist and every object has been made.
// Or the line is the name of a script of the skin that is itself hostile: a FIFO with no writer, a
// link to /dev/zero, a link to a script outside the skin.
enum class Where { kGuiLua, kAfterLayout, kFifo, kZeroLink, kLinkOut };

struct HostileLine {
  std::string name;
  Where where;
  std::string lua;
  std::string error;
  // Also right: the budget's error, where a slow machine may reach the deadline first.
  bool or_overrun = false;
};

// A skin's gui.lua that catches the built-in createUI as it is defined and runs `line` after it.
std::string AfterLayout(const std::string& line) {
  return "setmetatable(_G, {__newindex = function(t, k, v)\n"
         "  if k == 'createUI' then local built = v v = function() built() " +
         line +
         "\n end end\n"
         "  rawset(t, k, v)\n"
         "end})\n";
}

// Every kind of object the editor's functions give a script.
std::vector<HostileLine> FinaliserCases() {
  const std::pair<const char*, const char*> objects[] = {
      {"group", "group('g')"},
      {"element", "knob('Offset L', 0, 0, 9)"},
      {"texture", "texture('buttons.png')"},
      {"font", "font(getFont)"},
      {"label", "label('x', 0, 0)"},
      {"text field", "textField('Offset L', 0, 0, 9, 9)"},
      {"property text field", "propertyTextField(1, 'p', 0, 0, 9, 9)"},
      {"knob renderer", "theKnobRenderer"},
      {"slider renderer", "sliderRenderer(texture('buttons.png'), texture('buttons.png'))"},
      {"envelope display", "envelopeDisplay(0, 0, 0, 9, 9)"},
      {"calibration display", "calibrationDisplay(0, 0, 9, 9)"},
      {"waveform display", "waveformDisplay(0, 0, 0, 9, 9)"},
      {"follower envelope display", "followerEnvDisplay(0, 0, 9, 9)"},
      {"follower pitch display", "followerPitchDisplay(0, 0, 9, 9)"},
      {"step editor", "stepEditor(0, 0, 0, 9, 9)"},
      {"function display", "functionDisplay(0, 0, 0, 9, 9)"},
      {"random register", "randomRegister(0, 0, 0, 9, 9)"},
      {"DAC editor", "dacEditor(0, 0, 0, 9, 9)"},
  };
  std::vector<HostileLine> cases;
  for (const auto& [kind, made] : objects) {
    // Neither the metatable nor "__index" leads anywhere a finaliser could be set.
    cases.push_back({std::string("__gc on ") + kind, Where::kAfterLayout,
                     std::string("local o = ") + made +
                         " assert(o); (getmetatable(o) or o.__index).__gc = "
                         "function() while true do end end",
                     "attempt to index a nil value"});
  }
  return cases;
}

// A skin that would hold the editor for minutes inside one native call or over a long string,
// loops around a caught budget error or in xpcall's handler, makes every read of a global loop,
// gives one of our objects a finaliser, or hands the editor files that block, never end or lie
// outside the skin. The whole open stops at one budget (shortened here), at most once; the
// built-in layout is there and the error on the panel; closing runs no finaliser.
TEST_F(LuaGuiTest, AHostileSkinCannotHoldTheEditorPastItsBudget) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  // Room for the built-in layout's own opening under the sanitizers on a busy machine.
  constexpr auto kBudget = 2s;
  // Fails a hang, not a slow machine.
  constexpr auto kHang = 10s;
  const std::string overrun = "ran over its time budget";
  std::vector<HostileLine> cases = {
      {"pattern", Where::kGuiLua, "string.find(('a'):rep(22), ('a*'):rep(22) .. 'b')", overrun},
      {"plain find", Where::kGuiLua, "string.find(('a'):rep(1e7), ('a'):rep(1e5) .. 'b', 1, true)",
       overrun},
      {"sort", Where::kGuiLua,
       "local t, z = {}, ('\\0'):rep(2e5) for i = 1, 2000 do t[i] = z end table.sort(t)", overrun},
      {"pcall in a loop", Where::kGuiLua,
       "while true do pcall(function() while true do end end) end", overrun},
      {"rep in a loop", Where::kGuiLua, "while true do pcall(string.rep, 'a', 3e7) end", overrun},
      {"a long string made and compared", Where::kGuiLua,
       "local s = '\\0\\0\\0\\0' for i = 1, 20 do s = s .. s end "
       "while true do local _ = s < s end",
       overrun},
      {"every global read loops", Where::kGuiLua,
       "setmetatable(_G, {__index = function() while true do end end})", overrun},
      {"a function the built-in layout calls loops", Where::kGuiLua,
       "ipairs = function() while true do end end", overrun},
      {"a loop in createUI", Where::kAfterLayout, "while true do end", overrun},
      {"xpcall's handler loops", Where::kGuiLua,
       "xpcall(function() while true do end end, function() while true do end end)", overrun},
      {"unpack of 2^31 values", Where::kGuiLua, "unpack({}, 0, 2^31 - 1)",
       "too many results to unpack"},
      {"gfind", Where::kGuiLua,
       "for _ in string.gfind(('a'):rep(30), ('a*'):rep(30) .. 'b') do end", overrun},
      {"rep of nothing", Where::kGuiLua, "string.rep('', 2^31 - 1) while true do end", overrun},
      {"rep to 48 MB", Where::kGuiLua, "while true do local _ = ('x'):rep(48e6) end",
       "not enough memory"},
      {"upper of 16 MiB", Where::kGuiLua,
       "local s = ('x'):rep(2^24) while true do local _ = s:upper() end", "not enough memory"},
      {"a 16 MiB string joined to itself", Where::kGuiLua,
       "local s = ('x'):rep(2^24) while true do local _ = s .. s end", "not enough memory"},
      {"os.date with an 8 MB format", Where::kGuiLua,
       "local f = ('%c'):rep(4e6) while true do local _ = os.date(f) end", "format too long"},
      {"finaliser through getmetatable", Where::kGuiLua,
       "getmetatable(label('x', 0, 0)).__gc = function() while true do end end",
       "attempt to index a boolean value"},
  };
  for (HostileLine& c : FinaliserCases()) cases.push_back(std::move(c));
  // Files of the skin that lead where nothing may be read or run.
  const fs::path outside = skin_.parent_path().parent_path() / "outside.lua";
  std::ofstream(outside) << "ranOutside = 1\n";
  ASSERT_EQ(mkfifo((skin_ / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", skin_ / "zero.png");
  fs::create_symlink(outside, skin_ / "out.png");
  for (const char* script : {"gui.lua", "gui_lfo.lua"}) {
    cases.push_back({std::string(script) + " a FIFO", Where::kFifo, script, "not a regular file"});
    cases.push_back({std::string(script) + " a link to /dev/zero", Where::kZeroLink, script,
                     "skin file " + std::string(script) + ": leads out"});
    cases.push_back({std::string(script) + " a link out", Where::kLinkOut, script, "leads out"});
  }
  // Files that cost much to read or decode, each named many times.
  const auto sparse = [&](const char* name, uintmax_t bytes) {
    std::ofstream(skin_ / name).close();
    fs::resize_file(skin_ / name, bytes);
  };
  sparse("big.ttf", 60'000'000);
  sparse("under_the_cap.ttf", QV::kMaxFontFileBytes - 1);
  const auto font_list = [](const char* name) {
    return std::string("function getFont() local t = {} for i = 1, 40 do t[i] = {name = '") + name +
           "', size = 12} end return t end\n";
  };
  cases.push_back({"a long font list of a large file", Where::kGuiLua,
                   font_list("big.ttf") + AfterLayout("while true do end"), overrun});
  cases.push_back({"a long font list of a file under the cap", Where::kGuiLua,
                   font_list("under_the_cap.ttf") + AfterLayout("while true do end"), overrun});
  WritePng("huge.png", QV::kMaxTextureSide, QV::kMaxTextureSide);
  WritePng("large.png", 2048, 2048);
  for (const char* image : {"huge.png", "large.png"}) {
    cases.push_back({std::string("many textures of ") + image, Where::kGuiLua,
                     std::string("for i = 1, 16 do texture('") + image + "') end",
                     "the editor's textures would hold more than", true});
  }
  // Not hostile at all: a file shorter than a string object's own buffer.
  cases.push_back({"a short skin file", Where::kGuiLua, "x = 1", ""});
  for (const char* file : {"fifo.png", "zero.png", "out.png"}) {
    cases.push_back({std::string("texture ") + file, Where::kGuiLua,
                     std::string("texture('") + file + "')", std::string("texture ") + file});
    cases.push_back({std::string("dofile ") + file, Where::kGuiLua,
                     std::string("dofile('") + file + "')", file});
  }

  for (const HostileLine& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(skin_ / "gui.lua");
    fs::remove(skin_ / "gui_lfo.lua");
    const fs::path script = skin_ / c.lua;
    switch (c.where) {
      case Where::kGuiLua:
        Write("gui.lua", c.lua);
        break;
      case Where::kAfterLayout:
        Write("gui.lua", AfterLayout(c.lua));
        break;
      case Where::kFifo:
        ASSERT_EQ(mkfifo(script.c_str(), 0600), 0);
        break;
      case Where::kZeroLink:
        fs::create_symlink("/dev/zero", script);
        break;
      case Where::kLinkOut:
        fs::create_symlink(outside, script);
        break;
    }
    QV::SetLuaBudgetOverride(kBudget);
    const auto start = Clock::now();
    Open();
    const auto opened = Clock::now();
    QV::SetLuaBudgetOverride(0ms);
    const auto past =
        std::chrono::duration_cast<std::chrono::milliseconds>(opened - start - kBudget);
    std::printf("%-36s opened %5lld ms past the budget\n", c.name.c_str(),
                static_cast<long long>(past.count()));
    EXPECT_EQ(GlobalNumber("ranOutside"), 0);
    EXPECT_FALSE(Made<QV::ArcKnob>().empty()) << Errors();
    if (c.error.empty()) {
      EXPECT_EQ(Errors(), "");
    } else {
      const bool overran = c.or_overrun && Errors().find(overrun) != std::string::npos;
      EXPECT_TRUE(overran || Errors().find(c.error) != std::string::npos) << Errors();
      size_t overruns = 0;
      for (const std::string& e : gui_->Errors()) overruns += e.find(overrun) != std::string::npos;
      EXPECT_LE(overruns, 1u) << Errors();
      EXPECT_FALSE(gui_->Message().empty());
      EXPECT_EQ(ShownMessage(), gui_->Message());
    }
    EXPECT_LT(opened - start, kBudget + kHang);
    const auto closing = Clock::now();
    gui_.reset();  // closing the state runs its finalisers
    EXPECT_LT(Clock::now() - closing, kHang);
    manager_.reset();
  }
}

// Every way of running long past the time budget (support/lua_budget_routes.h) that applies to a
// skin, at the top of its gui.lua: the open ends at most a second past its budget (a load that a
// skin's longer budget lets finish ends sooner), the built-in layout stands, and the process
// keeps its files.
TEST_F(LuaGuiTest, EveryBudgetRouteEndsTheOpenSoonAfterItsBudget) {
  using namespace std::chrono_literals;
  // Room for a route's preparation and the built-in layout under the sanitizers.
  constexpr auto kBudget = 2s;
  constexpr auto kBound = 1s;
  budgetroutes::RouteFixtures(skin_);
  WritePng("huge.png", QV::kMaxTextureSide, QV::kMaxTextureSide);
  for (const budgetroutes::Route& route : budgetroutes::kRoutes) {
    if ((route.entries & budgetroutes::kSkin) == 0) continue;
    SCOPED_TRACE(route.name);
    Write("gui.lua", budgetroutes::WithFiles(route.setup, "") + "\n" +
                         budgetroutes::WithFiles(route.body, ""));
    QV::SetLuaBudgetOverride(kBudget);
    const budgetroutes::EntryClock clock;
    Open();
    const budgetroutes::Past past = clock.Since(kBudget);
    QV::SetLuaBudgetOverride(0ms);
    std::printf("%-44s opened %5lld ms past the budget (CPU %5lld ms)\n", route.name,
                static_cast<long long>(past.wall.count()),
                static_cast<long long>(past.cpu.count()));
    EXPECT_TRUE(past.Within(kBound)) << past.wall.count() << " ms past";
    EXPECT_FALSE(Made<QV::ArcKnob>().empty()) << Errors();
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    gui_.reset();
    manager_.reset();
  }
  fs::remove(skin_ / "big.lua");
  fs::remove(skin_ / "elseif.lua");
  fs::remove(skin_ / "huge.png");
}

TEST_F(LuaGuiTest, AfterSetUpNothingMoreIsBuilt) {
  Write("gui_lfo.lua", std::string(R"(
    function createUI()
)") + kRenderers + R"(
      add(luaButton(function() add(knob("Offset L", 0, 0, 9)) end, "knob", "K", "push", 0, 0, 9, 9))
      add(luaButton(function() label("late", 0, 0) end, "label", "L", "push", 20, 0, 9, 9))
      add(luaButton(function() button("Prefs", "p", 0, 0, 9, 9) end, "btn", "B", "push",
                    40, 0, 9, 9))
      add(luaButton(function() pressed = (pressed or 0) + 1 end, "count", "C", "toggle",
                    60, 0, 9, 9))
    end
  )");
  Open();
  ASSERT_EQ(Errors(), "");
  const auto buttons = Made<QV::StatefulButton>();
  ASSERT_EQ(buttons.size(), 4u);
  const size_t elements = manager_->Elements().size();
  const char* expected[] = {"knob: the editor is already set up", "label: the editor is already",
                            "no button lookup table"};
  for (int i = 0; i < 3; ++i) {
    buttons[static_cast<size_t>(i)]->MouseDown({1, 1}, 0, 1);
    ASSERT_EQ(gui_->Errors().size(), static_cast<size_t>(i + 1));
    EXPECT_NE(gui_->Errors().back().find(expected[i]), std::string::npos) << Errors();
  }
  EXPECT_EQ(manager_->Elements().size(), elements);
  EXPECT_EQ(manager_->Root().Children().size(), 4u);

  // A toggle's function still runs, each press.
  buttons[3]->MouseDown({61, 1}, 0, 1);
  buttons[3]->MouseDown({61, 1}, 0, 1);
  EXPECT_EQ(GlobalNumber("pressed"), 2);
}

// A skin whose Lua button recolours everything it can while the render thread draws, and whose
// text field takes and loses the keyboard focus meanwhile: the frames read each colour and the
// focus whole (the thread sanitizer checks every access).
TEST_F(LuaGuiTest, ALuaButtonRecoloursAndTheFocusMovesWhileFramesAreDrawn) {
  Write("gui_lfo.lua", R"(
    function getWindowSize() return 300, 200 end
    function createUI()
      local title = label("Title", 150, 170, "left", 100, 20)
      add(title)
      local field = textField("Offset L", 100, 100, 60, 16)
      add(field)
      local g = group("Curve")
      local curve = waveformDisplay(0, 10, 40, 80, 40)
      g:add(curve)
      local n = 0
      add(luaButton(function()
        n = n + 1
        local c = (n % 10) / 10
        title:setBackgroundColour(c, 0, 0, 1)
        title:setForegroundColour(0, c, 0, 1)
        field:setBackgroundColour(c, c, 0)
        field:setActiveColour(0, c, c)
        field:setChangedColour(c, 0, c)
        field:setTextColour(c, c, c)
        curve:setBackgroundColour(0, 0, c, 1)
        curve:setLineColour(c, 0, 0, 1)
        setBackgroundColour(c, c, c)
        setBannerColour(c, 0, 0, 1)
        setBannerTextColour(0, 0, c, 1)
        setBannerBounds(10, 180, 290, 180 + 10 * c)
        setBannerContent(n % 2 == 0 and "full" or "nameOnly", 20, 100)
        setGroupActiveColour(c, c, 0, 1)
        redrawLabels()
        presses = n
      end, "recolour", "Recolour", "push", 200, 0, 40, 20))
    end
  )");
  Open();
  ASSERT_EQ(Errors(), "");
  auto counters = std::make_shared<guitest::FakeBridge::Counters>();
  counters->height = 200;
  manager_->SetBridge(std::make_unique<guitest::FakeBridge>(counters));
  manager_->ComputeViewGeometry();
  manager_->CreateRenderTask();
  const auto wait_for_frames = [&](uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager_->FramesDrawn() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return manager_->FramesDrawn() >= count;
  };
  ASSERT_TRUE(wait_for_frames(1));
  const uint64_t start = manager_->FramesDrawn();
  const auto fields = Made<QV::TextField>();
  ASSERT_EQ(fields.size(), 1u);
  // Until 20 more frames are drawn, bounded by time rather than by a count of presses.
  int presses = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (manager_->FramesDrawn() < start + 20 && std::chrono::steady_clock::now() < deadline) {
    manager_->MouseDown({220, 10}, 0, 1, false);  // the Lua button: focus lost, colours set
    manager_->MouseUp({220, 10}, 0);
    manager_->MouseDown({130, 108}, 0, 1, false);  // the text field takes the focus
    manager_->MouseUp({130, 108}, 0);
    manager_->MouseMoved({50, 60});  // into the group and out again
    manager_->MouseMoved({250, 150});
    ++presses;
  }
  manager_->StopRenderTask();
  EXPECT_GE(manager_->FramesDrawn(), start + 20);
  EXPECT_EQ(GlobalNumber("presses"), presses);
  EXPECT_EQ(manager_->FocusElement(), fields[0]);
  EXPECT_EQ(Errors(), "");
}

}  // namespace
