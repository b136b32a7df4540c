/*
 * Routes alerts into one list shared by every alert_capture: the constructor installs record_alert
 * as the hook and empties the list, and the destructor puts the earlier hook back. A fatal alert
 * is stored before it throws.
 */
#include "support/alert_capture.h"

#include <set>

#include "draw/ogl_text.h"
#include "shell/qz_mnw.h"

namespace {
std::vector<alert_record> g_alerts;

void record_alert(const alert_record& r) {
  g_alerts.push_back(r);
  if (r.kind == kAlertFatal) throw fatal_alert(r);
}
}  // namespace

alert_capture::alert_capture() : previous_(set_alert_hook(record_alert)) { g_alerts.clear(); }
alert_capture::~alert_capture() { set_alert_hook(previous_); }
const std::vector<alert_record>& alert_capture::alerts() const { return g_alerts; }
std::string alert_capture::last_line1() const {
  return g_alerts.empty() ? std::string() : g_alerts.back().lines[0];
}
void alert_capture::clear() { g_alerts.clear(); }

int alert_rows(const std::string& line) {
  screen_layout alert{};
  screen_size_for(995, &alert);
  std::set<float> rows;
  // Each distinct glyph y is one wrapped row.
  for (const glyph_at& g : string_layout(0, 0, line, alert.dx - 20.0f, 100)) rows.insert(g.y);
  return static_cast<int>(rows.size());
}
