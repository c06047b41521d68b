// Message beeps: the Windows MessageBeep sounds, played as the desktop's event sounds.
//
// Everything that beeps goes through one replaceable player, so tests can record which sound
// a piece of the program asked for instead of hearing it.
#pragma once

#include <functional>
#include <memory>

namespace win {

// The MessageBeep types the program uses.
inline constexpr unsigned kMbOk = 0x00;  // the default system sound
inline constexpr unsigned kMbIconHand = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconAsterisk = 0x40;

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  virtual void messageBeep(unsigned type) = 0;
};

// The freedesktop sound-theme event name for a MessageBeep type.
const char* soundEventName(unsigned type);

// Plays theme sounds through libcanberra; when that cannot play (no library, no sound
// server, no theme sound), rings the bell instead.
class DesktopSoundPlayer : public SoundPlayer {
 public:
  // `bell` rings the display's bell; without one, the terminal bell on stderr is used.
  explicit DesktopSoundPlayer(std::function<void()> bell = {});
  ~DesktopSoundPlayer() override;
  void messageBeep(unsigned type) override;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::function<void()> bell_;
};

// Installs `player` (not owned) for every later beep and returns the previous one; nullptr
// restores the built-in desktop player.
SoundPlayer* setSoundPlayer(SoundPlayer* player);

// Sets the bell the built-in desktop player falls back to (a GUI program passes its
// display's bell).
void setFallbackBell(std::function<void()> bell);

void MessageBeep(unsigned type);

}  // namespace win
