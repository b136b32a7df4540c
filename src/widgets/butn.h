// The widget frames the shell draws with. For now they draw nothing; the
// frames and panels come with the widgets.
#pragma once
#include <string>

void BTN_frame1(int style, float x_center, float y_center, float width, int flags);
void BTN_frame2(int style, float x, float y, float w, float h, const std::string& title);
// The two close boxes of the current screen; 1 when this frame's press lies
// in one of them.
int BTN_zap_boxes(int pressed);
