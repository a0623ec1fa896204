#include "gui/widgets/message_panel.h"

#include <algorithm>
#include <cmath>

#include "gui/core/manager.h"
#include "gui/widgets/control.h"

namespace QV {
namespace {

constexpr std::string_view kEllipsis = "...";

// Where the UTF-8 character after the one at `at` starts.
size_t NextCharacter(std::string_view text, size_t at) {
  do {
    ++at;
  } while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  return at;
}

// The length of the longest start of `text` that fits `width`, never inside a UTF-8 character,
// and at least one character, so that every line moves on.
size_t FittingPrefix(Font& font, std::string_view text, float width) {
  size_t fits = NextCharacter(text, 0);
  while (fits < text.size()) {
    const size_t at = NextCharacter(text, fits);
    if (font.TextAdvance(text.substr(0, at)) > width) break;
    fits = at;
  }
  return std::min(fits, text.size());
}

}  // namespace

std::vector<std::string> WrapText(Font& font, std::string_view text, float width,
                                  size_t max_lines) {
  max_lines = std::max<size_t>(max_lines, 1);
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    const size_t blank = text.find(' ', start);
    std::string_view word =
        text.substr(start, blank == std::string_view::npos ? blank : blank - start);
    start = blank == std::string_view::npos ? text.size() : blank + 1;
    if (word.empty()) continue;
    std::string joined = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (font.TextAdvance(joined) <= width) {
      line = std::move(joined);
      continue;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    // A word wider than a line is cut where it must be.
    while (font.TextAdvance(word) > width) {
      const size_t cut = FittingPrefix(font, word, width);
      lines.emplace_back(word.substr(0, cut));
      word.remove_prefix(cut);
    }
    line = std::string(word);
  }
  if (!line.empty()) lines.push_back(std::move(line));
  if (lines.size() > max_lines) {
    lines.resize(max_lines);
    std::string& last = lines.back();
    while (!last.empty() && font.TextAdvance(last + std::string(kEllipsis)) > width) {
      // Back to the start of the last character.
      size_t at = last.size() - 1;
      while (at > 0 && (static_cast<unsigned char>(last[at]) & 0xC0) == 0x80) --at;
      last.resize(at);
    }
    last += kEllipsis;
  }
  return lines;
}

MessagePanel::MessagePanel(Manager& manager, std::string text)
    : ControlBase(manager), text_(std::move(text)) {
  Font* font = manager.LabelFont();
  if (font == nullptr) return;
  line_height_ = std::ceil(font->LineHeight());
  descender_ = font->Descender();
  const auto width = static_cast<float>(manager.WindowWidth());
  const auto height = static_cast<float>(manager.WindowHeight());
  const float inner = 2 * (kMargin + kPadding);
  const auto fitting =
      static_cast<size_t>(std::max(1.0f, std::floor((height - inner) / line_height_)));
  lines_ = WrapText(*font, text_, width - inner, fitting);
  for (size_t i = 0; i < lines_.size(); ++i)
    caches_.push_back(std::make_unique<TextCache>(manager));
  const float panel_height = static_cast<float>(lines_.size()) * line_height_ + 2 * kPadding;
  bounds_ =
      Box::FromRect(kMargin, height - kMargin - panel_height, width - 2 * kMargin, panel_height);
}

void MessagePanel::DrawOverlay() {
  Font* font = manager_.LabelFont();
  if (font == nullptr || lines_.empty() || Dismissed()) return;
  DrawFilledQuad(bounds_, kBackground, false);
  float top = bounds_.maxY - kPadding;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // The line's descenders end at its lower edge.
    caches_[i]->Update(font, lines_[i], bounds_.minX + kPadding, top - line_height_ - descender_);
    caches_[i]->Draw(font, kForeground);
    top -= line_height_;
  }
  // Drawn now, so that what overlays come later (an open list) cover the text with the panel.
  manager_.Texts().Flush();
}

void MessagePanel::MouseDown(Point, uint32_t, int32_t) {
  dismissed_.store(true, std::memory_order_relaxed);
  manager_.RequestFrame();
}

UIElement* MessagePanel::HitTest(Point point) {
  if (lines_.empty() || Dismissed()) return nullptr;
  return ControlBase::HitTest(point);
}

}  // namespace QV
