#include "platform/win/sound.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SoundEventName, EachBeepPlaysItsThemeSound) {
  const struct {
    unsigned type;
    const char* event;
  } cases[] = {
      {win::kMbOk, "bell-window-system"},           {win::kMbIconHand, "dialog-error"},
      {win::kMbIconQuestion, "dialog-question"},    {win::kMbIconWarning, "dialog-warning"},
      {win::kMbIconAsterisk, "dialog-information"}, {0xFFFFFFFFu, "bell-window-system"},
  };
  for (const auto& c : cases) EXPECT_STREQ(win::soundEventName(c.type), c.event) << c.type;
}

struct Recorder : win::SoundPlayer {
  void messageBeep(unsigned type) override { played.push_back(type); }
  std::vector<unsigned> played;
};

// Players are installed for a while and the one they replaced put back: the call hands back
// that one, so the beeps go where they went before.
TEST(SetSoundPlayer, HandsBackThePlayerItReplaced) {
  Recorder outer, inner;
  win::SoundPlayer* const before = win::setSoundPlayer(&outer);
  EXPECT_EQ(win::setSoundPlayer(&inner), &outer);
  win::MessageBeep(win::kMbIconWarning);
  EXPECT_EQ(win::setSoundPlayer(&outer), &inner);
  win::MessageBeep(win::kMbOk);
  EXPECT_EQ(win::setSoundPlayer(before), &outer);
  EXPECT_EQ(inner.played, std::vector<unsigned>{win::kMbIconWarning});
  EXPECT_EQ(outer.played, std::vector<unsigned>{win::kMbOk});
}

}  // namespace
