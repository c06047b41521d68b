#include "platform/win/sound.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

// No sound driver of that name exists, so the theme sound can never play (and nothing is heard
// while the tests run); every beep must then ring the bell, the desktop player's as well.
TEST(DesktopSoundPlayer, RingsTheBellWhenNoThemeSoundPlays) {
  ::setenv("CANBERRA_DRIVER", "mvx-none", 1);
  int rung = 0;
  win::DesktopSoundPlayer player([&] { ++rung; });
  player.messageBeep(win::kMbIconWarning);
  player.messageBeep(win::kMbOk);
  EXPECT_EQ(rung, 2);

  win::setFallbackBell([&] { ++rung; });
  win::SoundPlayer* const before = win::setSoundPlayer(nullptr);
  win::MessageBeep(win::kMbIconHand);
  win::setSoundPlayer(before);
  win::setFallbackBell({});
  EXPECT_EQ(rung, 3);
}

}  // namespace
