// A sound player that records the beeps asked for instead of playing them; installed for the
// lifetime of the object.
#pragma once

#include <vector>

#include "platform/win/sound.h"

struct RecordingSoundPlayer : win::SoundPlayer {
  RecordingSoundPlayer() : previous(win::setSoundPlayer(this)) {}
  ~RecordingSoundPlayer() override { win::setSoundPlayer(previous); }
  void messageBeep(unsigned type) override { played.push_back(type); }

  std::vector<unsigned> played;
  win::SoundPlayer* previous;
};
