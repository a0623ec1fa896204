// Fonts without a display: finding font files, falling back, measuring, quads, text caches, and
// several threads using fonts at once under the font lock.
#include "gui/core/font.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/core/manager.h"
#include "platform/ui/message_box.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string SystemFont(std::string_view name) {
  std::string path;
  EXPECT_TRUE(QV::FindFontFile(name, path)) << name << " (fonts-dejavu-core) is not installed";
  return path;
}

// Font folders of our own in front of the system's.
class FontFolderTest : public ::testing::Test {
 protected:
  FontFolderTest() {
    sans_ = SystemFont("DejaVuSans.ttf");
    serif_ = SystemFont("DejaVuSerif.ttf");
    first_ = root_.Path() / "first";
    second_ = root_.Path() / "second";
    fs::create_directories(first_ / "nested");
    fs::create_directories(second_ / "sub" / "deeper");
    fs::copy_file(sans_, first_ / "MirelockTestOne.ttf");
    fs::copy_file(serif_, second_ / "MirelockTestOne.ttf");
    fs::copy_file(serif_, second_ / "sub" / "deeper" / "MirelockTestTwo.TTF");
    fs::copy_file(sans_, first_ / "nested" / "MirelockTestThree.ttf");
    fs::copy_file(serif_, second_ / "MirelockTestThree.ttf");
    std::ofstream(first_ / "Broken.ttf") << "not a font";
    const std::string dirs = first_.string() + ":" + second_.string();
    ::setenv("MIRELOCK_FONT_DIRS", dirs.c_str(), 1);
  }
  ~FontFolderTest() override { ::unsetenv("MIRELOCK_FONT_DIRS"); }

  std::string Find(std::string_view name) {
    std::string path;
    return QV::FindFontFile(name, path) ? path : std::string("(none)");
  }

  testsupport::TempFolder root_;
  std::string sans_;
  std::string serif_;
  fs::path first_;
  fs::path second_;
};

TEST_F(FontFolderTest, FoldersAreSearchedInOrderWithTheCaseOfNamesIgnored) {
  const std::vector<fs::path> folders = QV::FontFolders();
  ASSERT_GE(folders.size(), 3u);
  EXPECT_EQ(folders[0], first_);
  EXPECT_EQ(folders[1], second_);

  EXPECT_EQ(Find("MirelockTestOne.ttf"), (first_ / "MirelockTestOne.ttf").string());
  EXPECT_EQ(Find("mirelocktesttwo.ttf"),
            (second_ / "sub" / "deeper" / "MirelockTestTwo.TTF").string());
  // A folder is searched whole, sub-folders included, before the next folder.
  EXPECT_EQ(Find("MirelockTestThree.ttf"), (first_ / "nested" / "MirelockTestThree.ttf").string());
  // A readable full path is used unchanged.
  EXPECT_EQ(Find(serif_), serif_);
  EXPECT_EQ(Find("MirelockNoSuchFont.ttf"), "(none)");
  EXPECT_EQ(Find(""), "(none)");
  EXPECT_EQ(Find("nested/MirelockTestThree.ttf"),
            (first_ / "nested" / "MirelockTestThree.ttf").string());
}

// A skin's list may name anything: a name finds fonts in the skin's folder and the font folders
// alone, a full path any regular file, and nothing that could block or never end is opened.
TEST_F(FontFolderTest, NamesStayInTheSkinAndTheFontFoldersAndFullPathsLeadToRegularFiles) {
  const fs::path skin = fs::canonical(root_.Path()) / "skin";
  fs::create_directories(skin);
  fs::copy_file(serif_, skin / "MirelockTestOne.ttf");
  const fs::path outside = fs::canonical(root_.Path()) / "outside.ttf";
  fs::copy_file(sans_, outside);
  fs::create_symlink(outside, skin / "Out.ttf");
  ASSERT_EQ(mkfifo((skin / "Fifo.ttf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", skin / "Zero.ttf");
  const auto find = [&](const std::string& name) {
    std::string path;
    return QV::FindFontFile(name, path, skin.string()) ? path : std::string("(none)");
  };
  // The skin's own font comes before the font folders'; full paths are used unchanged.
  const std::string own = (skin / "MirelockTestOne.ttf").string();
  EXPECT_EQ(find("MirelockTestOne.ttf"), own);
  EXPECT_EQ(find(own), own);
  EXPECT_EQ(find(outside.string()), outside.string());
  EXPECT_EQ(find((skin / "Out.ttf").string()), (skin / "Out.ttf").string());
  EXPECT_EQ(find("/etc/passwd"), "/etc/passwd");
  const std::string refused[] = {"../outside.ttf",
                                 "Out.ttf",
                                 "Fifo.ttf",
                                 "Zero.ttf",
                                 (skin / "Fifo.ttf").string(),
                                 (skin / "Zero.ttf").string(),
                                 "/dev/zero",
                                 skin.string()};
  for (const std::string& name : refused) {
    EXPECT_EQ(find(name), "(none)") << name;
  }

  std::vector<std::string> messages;
  platform::ui::SetMessageHandler(
      [&](std::string_view text, std::string_view) { messages.push_back(std::string(text)); });
  const std::vector<QV::FontListEntry> hostile = {
      {"Fifo.ttf", 12}, {"Zero.ttf", 12}, {"Out.ttf", 12}, {"/dev/zero", 12}};
  auto font = QV::LoadFirstAvailableFont(hostile, skin.string());
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(fs::path(font->Path()).filename(), QV::kFallbackFontName);
  EXPECT_TRUE(messages.empty());
  // A full path outside every folder is the font.
  const std::vector<QV::FontListEntry> by_path = {{outside.string(), 12}};
  font = QV::LoadFirstAvailableFont(by_path, skin.string());
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Path(), outside.string());
  EXPECT_TRUE(font->Loaded());
  // Named directly, a FIFO is not waited for.
  EXPECT_FALSE(QV::Font::Load((skin / "Fifo.ttf").string(), 12)->Loaded());
  EXPECT_EQ(messages, std::vector<std::string>{"Unable to load font"});
  platform::ui::SetMessageHandler({});
}

// What one list may cost: a bounded number of entries, files of a bounded size, and no read once
// the stop check answers.
TEST_F(FontFolderTest, AListIsTriedWithinItsLimits) {
  std::vector<std::string> messages;
  platform::ui::SetMessageHandler(
      [&](std::string_view text, std::string_view) { messages.push_back(std::string(text)); });
  // Past the entries tried, even a good font is not reached.
  std::vector<QV::FontListEntry> long_list(QV::kMaxFontListEntries, {"Missing.ttf", 10});
  long_list.push_back({"MirelockTestOne.ttf", 10});
  auto font = QV::LoadFirstAvailableFont(long_list);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(fs::path(font->Path()).filename(), QV::kFallbackFontName);
  long_list.erase(long_list.begin());
  font = QV::LoadFirstAvailableFont(long_list);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Path(), (first_ / "MirelockTestOne.ttf").string());

  // A file above the cap is refused by its size (sparse: nothing is written).
  const fs::path huge = first_ / "Huge.ttf";
  std::ofstream(huge).close();
  fs::resize_file(huge, QV::kMaxFontFileBytes + 1);
  EXPECT_FALSE(QV::Font::Load(huge.string(), 12)->Loaded());
  EXPECT_EQ(messages, std::vector<std::string>{"Unable to load font"});

  // Once the stop check answers, nothing more is read: the list ends with no font (the fallback is
  // not read either), and a read it ends is reported to nobody.
  messages.clear();
  const std::vector<QV::FontListEntry> list = {
      {"Broken.ttf", 12}, {"Broken.ttf", 12}, {"MirelockTestOne.ttf", 12}};
  EXPECT_EQ(QV::LoadFirstAvailableFont(list, {}, [] { return true; }), nullptr);
  EXPECT_TRUE(messages.empty());
  // Stopped once the first entry has been read and reported.
  EXPECT_EQ(QV::LoadFirstAvailableFont(list, {}, [&] { return !messages.empty(); }), nullptr);
  EXPECT_EQ(messages.size(), 1u);
  platform::ui::SetMessageHandler({});
}

TEST_F(FontFolderTest, FirstLoadableEntryWinsAndDejaVuStandsInForTheRest) {
  std::vector<std::string> messages;
  platform::ui::SetMessageHandler([&](std::string_view text, std::string_view title) {
    messages.push_back(std::string(title) + ": " + std::string(text));
  });

  const std::vector<QV::FontListEntry> second_found = {{"Verdana-missing.ttf", 13},
                                                       {"MirelockTestOne.ttf", 11}};
  auto font = QV::LoadFirstAvailableFont(second_found);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->Path(), (first_ / "MirelockTestOne.ttf").string());
  EXPECT_EQ(font->Size(), 11);
  EXPECT_TRUE(messages.empty());

  // A file that is there but is no font is reported, and the list goes on.
  const std::vector<QV::FontListEntry> broken_first = {{"Broken.ttf", 12},
                                                       {"MirelockTestTwo.ttf", 12}};
  font = QV::LoadFirstAvailableFont(broken_first);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(fs::path(font->Path()).filename(), "MirelockTestTwo.TTF");
  EXPECT_EQ(messages, std::vector<std::string>{"Error: Unable to load font"});

  // Windows fonts that are not here: every text is still drawn, with the first entry's size.
  const std::vector<QV::FontListEntry> none_found = {{"Verdana-missing.ttf", 13},
                                                     {"arial-missing.ttf", 9}};
  font = QV::LoadFirstAvailableFont(none_found);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(fs::path(font->Path()).filename(), QV::kFallbackFontName);
  EXPECT_EQ(font->Size(), 13);
  EXPECT_TRUE(font->Loaded());

  EXPECT_EQ(QV::LoadFirstAvailableFont({}), nullptr);
  platform::ui::SetMessageHandler({});
}

class FontTest : public ::testing::Test {
 protected:
  FontTest() {
    font_ = QV::Font::Load(SystemFont("DejaVuSans.ttf"), 13);
    EXPECT_TRUE(font_->Loaded());
  }

  std::pair<float, float> Measure(std::string_view text) {
    float width = -1;
    float height = -1;
    font_->MeasureText(text, &width, &height);
    return {width, height};
  }

  std::unique_ptr<QV::Font> font_;
};

TEST_F(FontTest, MeasuringAddsAdvancesAndTakesTheHighestTop) {
  EXPECT_EQ(Measure(""), std::make_pair(0.0f, 0.0f));
  const auto [w_i, h_i] = Measure("iii");
  const auto [w_w, h_w] = Measure("WWW");
  EXPECT_GT(w_i, 0);
  EXPECT_GT(w_w, 2 * w_i);
  // Advances add up character by character, without kerning.
  EXPECT_FLOAT_EQ(Measure("AV").first, Measure("A").first + Measure("V").first);
  EXPECT_FLOAT_EQ(Measure("mm").first, font_->TextAdvance("mm"));
  // Lower case x is lower than a capital; the text's height is its highest glyph.
  EXPECT_LT(Measure("x").second, Measure("X").second);
  EXPECT_FLOAT_EQ(Measure("xXx").second, Measure("X").second);
  // Characters of several bytes count once.
  EXPECT_FLOAT_EQ(Measure("\xc3\xa9").first, Measure("e").first);
}

TEST_F(FontTest, ATextTooWideKeepsWholeCharactersOfOneEndBesideTheEllipsis) {
  // DejaVu draws the ellipsis character.
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(font_->Ellipsis(), ellipsis);
  const std::string path = "/home/someone/Calibrations/oscillator A/calibration-vco-a.txt";
  const std::string e = "\xC3\xA9";
  const std::string accents = e + e + e + e + e + " \xC3\xA0 " + e + e + e + e + e;
  // Each room is exactly as wide as what must show: one character more would not fit.
  const struct {
    std::string text;
    QV::TextCut cut;
    std::string shown;
  } cases[] = {
      {path, QV::TextCut::kStart, path},
      {path, QV::TextCut::kStart, ellipsis + "calibration-vco-a.txt"},
      {path, QV::TextCut::kEnd, "/home/someone/Cali" + ellipsis},
      // A character of two bytes is kept or dropped whole.
      {accents, QV::TextCut::kEnd, e + e + e + e + e + " " + ellipsis},
      {accents, QV::TextCut::kStart, ellipsis + e + e + e + e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(QV::FitText(*font_, c.text, Measure(c.shown).first, c.cut), c.shown);
  }
  // Where not even the ellipsis fits, nothing.
  EXPECT_EQ(QV::FitText(*font_, path, Measure(ellipsis).first - 1, QV::TextCut::kStart), "");
}

TEST_F(FontTest, ScaleChangesPixelsButNotDesignUnits) {
  const auto [width, height] = Measure("Mirelock 2.6.1");
  const float line = font_->LineHeight();
  font_->SetScale(2);
  EXPECT_EQ(font_->Scale(), 2);
  EXPECT_EQ(font_->InverseScale(), 0.5f);
  const auto [width2, height2] = Measure("Mirelock 2.6.1");
  EXPECT_NEAR(width2, width, 2);
  EXPECT_NEAR(height2, height, 1);
  EXPECT_NEAR(font_->LineHeight(), line, 1);
}

// The line is the face's own: DejaVu Sans sets no gap between lines, so its line is its
// ascender over its descender (2384 of its 2048 units to the em), not the far taller box round
// all of its glyphs. Text is centred in its box by this line, the same at every scale.
TEST_F(FontTest, TheLineHeightIsTheFacesOwnLine) {
  for (const int32_t scale : {1, 2}) {
    font_->SetScale(scale);
    SCOPED_TRACE(scale);
    EXPECT_FLOAT_EQ(font_->LineHeight(), font_->Ascender() - font_->Descender());
    EXPECT_NEAR(font_->LineHeight(), 13 * 2384 / 2048.0, 0.01);
    EXPECT_NEAR(font_->Descender(), -13 * 483 / 2048.0, 0.01);
  }
}

TEST_F(FontTest, QuadsAreFourVerticesPerGlyphFromTheBaseline) {
  std::vector<QV::TextVertex> vertices;
  float end_x = 0;
  const int32_t count = font_->BuildTextQuads(vertices, "Tq", 10.5f, 20, &end_x);
  ASSERT_EQ(count, 8);
  ASSERT_EQ(vertices.size(), 8u);
  EXPECT_NEAR(end_x, 10.5f + font_->TextAdvance("Tq"), 0.01);
  for (int g = 0; g < 2; ++g) {
    const QV::TextVertex* v = &vertices[4 * g];
    // Corners in the order top left, bottom left, bottom right, top right; whole pixels at
    // scale 1; texture corners to match.
    EXPECT_EQ(v[0].x, std::floor(v[0].x));
    EXPECT_EQ(v[0].y, std::floor(v[0].y));
    EXPECT_EQ(v[1].x, v[0].x);
    EXPECT_LT(v[1].y, v[0].y);
    EXPECT_EQ(v[2].y, v[1].y);
    EXPECT_GT(v[2].x, v[1].x);
    EXPECT_EQ(v[3].x, v[2].x);
    EXPECT_EQ(v[3].y, v[0].y);
    EXPECT_EQ(v[1].s, v[0].s);
    EXPECT_EQ(v[3].t, v[0].t);
    EXPECT_LT(v[0].t, v[1].t);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(v[k].z, 0);
      EXPECT_GE(v[k].s, 0);
      EXPECT_LE(v[k].s, 1);
      EXPECT_GE(v[k].t, 0);
      EXPECT_LE(v[k].t, 1);
    }
  }
  // "T" stands on the baseline; "q" reaches below it.
  EXPECT_EQ(vertices[1].y, 20);
  EXPECT_LT(vertices[5].y, 20);
  EXPECT_GT(vertices[0].y, 20);
  EXPECT_GE(vertices[4].x, vertices[3].x - 1);

  std::vector<QV::TextVertex> none;
  EXPECT_EQ(font_->BuildTextQuads(none, "", 3, 4, &end_x), 0);
  EXPECT_EQ(end_x, 3);
}

TEST_F(FontTest, ReleasedFontKeepsItsRecordButDrawsNothing) {
  font_->ReleaseGL();
  EXPECT_FALSE(font_->Loaded());
  EXPECT_EQ(font_->TextAdvance("abc"), 0);
  EXPECT_EQ(Measure("abc"), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(font_->Path().empty(), false);
}

class TextCacheTest : public FontTest {
 protected:
  TextCacheTest() {
    ::setenv("MIRELOCK_CONFIG_DIR", config_.Path().c_str(), 1);
    manager_ = std::make_unique<QV::Manager>(nullptr);
  }
  testsupport::TempFolder config_;
  std::unique_ptr<QV::Manager> manager_;
};

TEST_F(TextCacheTest, QuadsAreBuiltOnlyWhenTextOrPlaceChanges) {
  QV::TextCache cache(*manager_);
  const float end = cache.Update(font_.get(), "Cutoff", 10, 20);
  EXPECT_EQ(cache.BuildCount(), 1u);
  EXPECT_EQ(cache.Vertices().size(), 24u);
  EXPECT_EQ(cache.Update(font_.get(), "Cutoff", 10, 20), end);
  EXPECT_EQ(cache.BuildCount(), 1u);
  cache.Update(font_.get(), "Cutoff", 11, 20);
  EXPECT_EQ(cache.BuildCount(), 2u);
  cache.Update(font_.get(), "Cutoff", 11, 21);
  EXPECT_EQ(cache.BuildCount(), 3u);
  const float longer = cache.Update(font_.get(), "Cutoff!", 11, 21);
  EXPECT_EQ(cache.BuildCount(), 4u);
  EXPECT_GT(longer, end);
  // Without a font the last end is kept and nothing is built.
  EXPECT_EQ(cache.Update(nullptr, "other", 0, 0), longer);
  EXPECT_EQ(cache.BuildCount(), 4u);
  EXPECT_EQ(cache.Text(), "Cutoff!");
  // GL release empties the text; the same text then builds again.
  cache.Clear();
  EXPECT_TRUE(cache.Vertices().empty());
  cache.Update(font_.get(), "Cutoff!", 11, 21);
  EXPECT_EQ(cache.BuildCount(), 5u);
}

TEST_F(TextCacheTest, StaticTextBuildsItsItemsWithTheMainFont) {
  QV::StaticText& text = manager_->GetStaticText();
  const float colour[4] = {1, 1, 1, 1};
  EXPECT_EQ(text.AddString("one", 1, 2, colour), 0);
  EXPECT_EQ(text.AddString("two", 3, 4, colour), 1);
  text.SetItemVisible(1, false);
  text.SetItemVisible(7, false);  // no such item: nothing happens
  EXPECT_EQ(text.ItemCount(), 2u);
  text.InitGL();  // without a main font there is nothing to build
  text.Draw();
  text.ShutdownGL();
  EXPECT_EQ(text.ItemCount(), 0u);
}

// Measuring on the user-interface thread while render threads lay out text and fonts are made
// and deleted: every call goes through the font lock.
TEST(FontThreadTest, SeveralThreadsUseFontsAtOnce) {
  const std::string path = SystemFont("DejaVuSans.ttf");
  auto shared = QV::Font::Load(path, 13);
  auto other = QV::Font::Load(SystemFont("DejaVuSerif.ttf"), 11);
  ASSERT_TRUE(shared->Loaded());
  const std::string texts[] = {"Cutoff", "1000 Hz", "quorvel : mirelock 2.6.1",
                               "\xc3\xa9t\xc3\xa9 \xc3\x9f", "WWWiii"};
  std::vector<std::pair<float, float>> expected;
  for (const std::string& t : texts) {
    float w = 0;
    float h = 0;
    shared->MeasureText(t, &w, &h);
    expected.emplace_back(w, h);
  }

  constexpr int kRounds = 200;
  std::atomic<int> mismatches{0};
  const auto measure = [&](QV::Font& font, bool compare) {
    for (int round = 0; round < kRounds; ++round) {
      for (size_t i = 0; i < std::size(texts); ++i) {
        float w = 0;
        float h = 0;
        font.MeasureText(texts[i], &w, &h);
        if (compare && (w != expected[i].first || h != expected[i].second)) ++mismatches;
      }
    }
  };
  const auto lay_out = [&](QV::Font& font) {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<QV::TextVertex> vertices;
      float end = 0;
      for (const std::string& t : texts) font.BuildTextQuads(vertices, t, 0, 0, &end);
      font.TextAdvance(texts[round % std::size(texts)]);
    }
  };
  std::thread ui([&] { measure(*shared, true); });
  std::thread render_one([&] { lay_out(*shared); });
  std::thread render_two([&] {
    lay_out(*other);
    measure(*other, false);
  });
  std::thread maker([&] {
    for (int round = 0; round < 20; ++round) {
      auto font = QV::Font::Load(path, 9 + round % 5);
      float w = 0;
      float h = 0;
      font->MeasureText("abc", &w, &h);
      font->ReleaseGL();
    }
  });
  ui.join();
  render_one.join();
  render_two.join();
  maker.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
