#include "platform/win/sound.h"

#include <unistd.h>

#include <cstdio>

#ifdef MVX_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace win {

namespace {

// The last resort when there is neither a theme sound nor a display bell.
void ringTerminalBell() {
  if (isatty(STDERR_FILENO)) {
    std::fputc('\a', stderr);
    std::fflush(stderr);
  }
}

}  // namespace

const char* soundEventName(unsigned type) {
  switch (type) {
    case kMbIconHand:
      return "dialog-error";
    case kMbIconQuestion:
      return "dialog-question";
    case kMbIconWarning:
      return "dialog-warning";
    case kMbIconAsterisk:
      return "dialog-information";
    default:
      return "bell-window-system";
  }
}

struct DesktopSoundPlayer::Context {
#ifdef MVX_HAVE_CANBERRA
  ca_context* ca = nullptr;
  bool failed = false;
  ~Context() {
    if (ca) ca_context_destroy(ca);
  }
#endif
};

DesktopSoundPlayer::DesktopSoundPlayer(std::function<void()> bell)
    : context_(std::make_unique<Context>()), bell_(std::move(bell)) {}

DesktopSoundPlayer::~DesktopSoundPlayer() = default;

void DesktopSoundPlayer::messageBeep(unsigned type) {
#ifdef MVX_HAVE_CANBERRA
  // The context is made on first use so that a program that never beeps never connects to
  // the sound server; once it failed, it is not tried again for every beep.
  if (!context_->ca && !context_->failed) {
    context_->failed = ca_context_create(&context_->ca) != CA_SUCCESS;
    if (!context_->failed)
      ca_context_change_props(context_->ca, CA_PROP_APPLICATION_NAME, "mvx1267k01", nullptr);
  }
  if (context_->ca && ca_context_play(context_->ca, 0, CA_PROP_EVENT_ID, soundEventName(type),
                                      nullptr) == CA_SUCCESS)
    return;
#else
  (void)type;
#endif
  if (bell_)
    bell_();
  else
    ringTerminalBell();
}

namespace {

std::function<void()>& fallbackBell() {
  static std::function<void()> bell;
  return bell;
}

SoundPlayer& desktopPlayer() {
  static DesktopSoundPlayer player([] {
    if (fallbackBell())
      fallbackBell()();
    else
      ringTerminalBell();
  });
  return player;
}

SoundPlayer* installed = nullptr;

}  // namespace

SoundPlayer* setSoundPlayer(SoundPlayer* player) {
  SoundPlayer* previous = installed;
  installed = player;
  return previous;
}

void setFallbackBell(std::function<void()> bell) {
  fallbackBell() = std::move(bell);
}

void MessageBeep(unsigned type) {
  (installed ? *installed : desktopPlayer()).messageBeep(type);
}

}  // namespace win
