// The application's hooks that the shell calls: the per-frame function of
// the installer screen, the key hook and the menu hook.
#pragma once

void APP_update();
void APP_handlekey(int kind, int key);
void APP_handlemenu(int code);
