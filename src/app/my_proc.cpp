#include "app/my_proc.h"

#include <QWidget>

uint32_t windowStyle(const QWidget* window) {
  const Qt::WindowFlags flags = window->windowFlags();
  uint32_t style = 0;
  if (!(flags & Qt::FramelessWindowHint)) style |= kWsCaption | kWsSysMenu;
  if (flags & Qt::WindowMinimizeButtonHint) style |= kWsMinimizeBox;
  if (flags & Qt::WindowMaximizeButtonHint) style |= kWsMaximizeBox;
  if (window->minimumSize() != window->maximumSize()) style |= kWsThickFrame;
  if (window->isVisible()) style |= kWsVisible;
  return style;
}

uint32_t HideCaption(QWidget* Handle, bool Hide) {
  // Qt's geometry is the client area already: keeping it keeps the client size, and the
  // window manager redraws the frame without the title bar.
  const QRect client = Handle->geometry();
  const bool visible = Handle->isVisible();
  Handle->setWindowFlag(Qt::FramelessWindowHint, Hide);  // this hides a shown window
  Handle->setGeometry(client);
  if (visible) Handle->show();
  return windowStyle(Handle);
}
