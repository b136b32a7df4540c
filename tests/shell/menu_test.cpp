// Menus: text widths, layout of titles and items, limits, menu files, the
// Korean re-encoding, the open menu's box, hover and the popup handshake.
#include <gtest/gtest.h>

#include "installer/qz_types.h"
#include "shell/qz_menu.h"
#include "shell/qz_mnw.h"
#include "support/alert_capture.h"
#include "support/design_screen.h"
#include "support/temp_dir.h"

namespace {

struct menu_fixture : design_screen_test {
  void SetUp() override { MACIBM_startwind(0); }
};

// bytes builds a string from raw byte values, so the tests can pass text outside ASCII.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

}  // namespace

TEST_F(menu_fixture, TextWidths) {
  struct Case {
    std::string text;
    float w;
  } cases[] = {
      {"File", 17},       {"Edit", 18},     {",.", 4},       {"!':;Iil`", 24},
      {" ()*[]frt|", 40}, {"$/?EFJLScjks", 60}, {"0123456789", 60},
      {"<>ACDGHNTUVXY", 91}, {"#%&OQmw", 56}, {"@MW", 27},
      {"\"{}~", 0},       {"", 0},           {bytes({0xFB, 0xBF, 0xE9, 0x7F, 0x01}), 15},
  };
  // menu_dx adds a fixed width per character by group; for example, "0123456789" takes 6 each for
  // 60, and "File" gives 17. The characters in "\"{}~" add nothing.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(menu_dx(c.text), c.w) << c.text;
  mnw.lang = 6;
  // With lang 6 the width no longer follows the table: "File" measures 32.
  EXPECT_FLOAT_EQ(menu_dx("File"), 32.0f);
}

TEST_F(menu_fixture, TitlesLaidOutLeftToRight) {
  mnw.area_y = 100.0f;
  MACIBM_create_menu(0, 0, "File");
  MACIBM_create_menu(1, 0, "Edit");
  EXPECT_EQ(menu[0].x1, 0);
  // Each title is as wide as its text plus 30: "File" spans 0..47, and "Edit" starts where "File"
  // ends, spanning 47..95 for its width of 18.
  EXPECT_EQ(menu[0].x2, 47);
  EXPECT_EQ(menu[1].x1, 47);
  EXPECT_EQ(menu[1].x2, 95);
  for (int i : {0, 1}) {
    // area_y lifts the bar: the 750..768 that titles get under the fixture becomes 850..868 with
    // area_y at 100.
    EXPECT_EQ(menu[i].y1, 850);
    EXPECT_EQ(menu[i].y2, 868);
    EXPECT_EQ(menu[i].parent, -1);
  }
  // Creating menu 0 again restarts the bar.
  MACIBM_create_menu(0, 0, "Edit");
  // Creating menu 0 again restarts the x layout, so "Edit" now spans 0..48.
  EXPECT_EQ(menu[0].x1, 0);
  EXPECT_EQ(menu[0].x2, 48);
  // A 45-character title keeps its first 40.
  MACIBM_create_menu(2, 0, std::string(45, 'x'));
  EXPECT_EQ(menu[2].title, std::string(40, 'x'));
}

TEST_F(menu_fixture, ItemsStackBelowTheTitleInOneColumn) {
  MACIBM_create_menu(0, 0, "File");  // 0..47, 750..768
  MACIBM_append_menu(0, 0, 11, "Open", 0);
  MACIBM_append_menu(0, 1, 0, "-", 0);
  MACIBM_append_menu(0, 2, 12, "Quit", 0);
  const auto& it = menu[0].items;
  ASSERT_EQ(it.size(), 3u);
  // Items stack down from the title's bottom edge at 750: text rows are 12 high and the "-"
  // separator row is 2 high.
  EXPECT_EQ(it[0].y1, 738);
  EXPECT_EQ(it[0].y2, 750);
  EXPECT_EQ(it[1].y1, 736);
  EXPECT_EQ(it[1].y2, 738);
  EXPECT_EQ(it[2].y1, 724);
  EXPECT_EQ(it[2].y2, 736);
  // Widest text + 30: "Open" is 8 + 6 + 6 + 6 = 26.
  for (const auto& i : it) {
    EXPECT_EQ(i.x1, 0);
    // All items share one width, taken from the widest text plus 30: 26 for "Open" plus 30 gives
    // 56.
    EXPECT_EQ(i.x2, 56);
  }
  EXPECT_EQ(it[2].code, 12);

  // A submenu of item 2 lines up with it.
  MACIBM_create_menu(1, 0 * 300 + 2, "More");
  // The second argument is parent menu * 300 + item, so 2 attaches menu 1 to item 2 of menu 0. Its
  // y1 copies that item's y1, 724, and its first item takes the same row, 724..736.
  EXPECT_EQ(menu[1].parent, 0);
  EXPECT_EQ(menu[1].y1, 724);
  MACIBM_append_menu(1, 0, 21, "Deeper", 0);
  EXPECT_EQ(menu[1].items[0].y1, 724);
  EXPECT_EQ(menu[1].items[0].y2, 736);

  // Korean items are taller and use the two-byte font unless ASCII only.
  mnw.lang = 6;
  MACIBM_create_menu(2, 0, "K");
  MACIBM_append_menu(2, 0, 1, "ab", 0);
  MACIBM_append_menu(2, 1, 2, "cd", 1);
  EXPECT_TRUE(menu[2].items[0].korean);
  // The final argument 1 marks an item as ASCII only, so it keeps the plain font and a 12-high
  // row; a Korean row is 14 high.
  EXPECT_FALSE(menu[2].items[1].korean);
  EXPECT_EQ(menu[2].items[0].y2 - menu[2].items[0].y1, 14);
  EXPECT_EQ(menu[2].items[1].y2 - menu[2].items[1].y1, 12);
}

TEST_F(menu_fixture, GapsAndLimits) {
  MACIBM_create_menu(3, 0, "T");
  MACIBM_append_menu(3, 5, 1, "Five", 0);
  ASSERT_EQ(menu[3].items.size(), 6u);
  // Appending at index 5 pads items 0..4 with empty text, and an empty item is never hovered.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(menu[3].items[i].text.empty());
  EXPECT_EQ(hovered_item(menu[3], 1, 1), -1);

  // Negative menu or item indices are ignored without an alert, unlike the indices that are too
  // large below.
  MACIBM_append_menu(-1, 0, 1, "x", 0);  // ignored
  MACIBM_append_menu(3, -1, 1, "x", 0);
  EXPECT_EQ(menu[3].items.size(), 6u);

  alert_capture alerts;
  struct Case {
    int menu, item;
    std::string text;
    const char* line1;
  } cases[] = {
      {1520, 0, "a", "Menu index out of range in append_menu!"},
      {3, 300, "a", "Item index out of range in append_menu!"},
      {3, 0, std::string(40, 'a'), "Menu name too long in append_menu!"},
  };
  for (const auto& c : cases) {
    // Each bad call throws fatal_alert; the alert's first line gives the reason and its fourth
    // line the offending text.
    EXPECT_THROW(MACIBM_append_menu(c.menu, c.item, 0, c.text, 0), fatal_alert);
    EXPECT_EQ(alerts.last_line1(), c.line1);
    EXPECT_EQ(alerts.alerts().back().lines[3], c.text);
  }
  // The limits are a menu index below 1520, an item index below 300 and text shorter than 40
  // characters, so item 299 with 39 characters is accepted.
  MACIBM_append_menu(3, 299, 0, std::string(39, 'a'), 0);  // both limits still fine
  EXPECT_THROW(MACIBM_create_menu(1520, 0, "Big"), fatal_alert);
  EXPECT_EQ(alerts.last_line1(), "Menu index out of range in create_menu!");
  EXPECT_EQ(alerts.alerts().back().lines[3], "Big");
  // create_menu, unlike append_menu, rejects a negative index with a fatal alert.
  EXPECT_THROW(MACIBM_create_menu(-1, 0, "Neg"), fatal_alert);
}

TEST(MenuKorean, NumbersBecomeBytePairs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"128 5", bytes({2, 2, 1, 6})},
      {"1234", bytes({1, 124, 1, 5})},
      {"0", bytes({1, 1})},
      {"254", bytes({3, 1})},
      {"7 -5", bytes({1, 8})},          // negative numbers are dropped
      {"+2", bytes({1, 13})},           // '+' counts 1: 12
      {"a1", bytes({1, 2})},            // other characters count 0
      {"  3  ", bytes({1, 4})},
      {"", ""},
      {"-sep", "-sep"},
      {"=head", "=head"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    // Each number n becomes the byte pair n / 127 + 1 and n % 127 + 1; for example, 128 gives 2, 2
    // and 254 gives 3, 1. "1234" yields the pairs for 123 and 4. Text starting with '-' or '=' is
    // left as it is.
    char_string_to_int_string(&s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST_F(menu_fixture, MenuFileBuildsMenus) {
  temp_dir dir;
  write_file(dir / "menus/english/main.txt",
             "I\n1\n0 File\n10 Open\n0 -\n11 Save[S\n-\n0 Edit\n20 Copy\n-\n\n0 Never\n");
  // The file is read from menus/english under the folder. After the header "I" and the version
  // "1", each block has a "0 Title" line, "code text" item lines and a closing "-"; "0 -" is a
  // separator item and an empty line ends the file.
  MACIBM_read_menus(dir.path(), "main.txt");
  EXPECT_EQ(menu[0].title, "File");
  ASSERT_EQ(menu[0].items.size(), 3u);
  EXPECT_EQ(menu[0].items[0].code, 10);
  EXPECT_EQ(menu[0].items[1].text, "-");
  EXPECT_EQ(menu[0].items[2].text, "Save[S");
  EXPECT_EQ(menu[1].title, "Edit");
  EXPECT_EQ(menu[1].x1, 47);
  ASSERT_EQ(menu[1].items.size(), 1u);
  EXPECT_TRUE(menu[2].title.empty());  // the empty line ended the file

  // A block without its "-" runs on to the next "-".
  write_file(dir / "menus/english/run.txt", "I\n1\n0 A\n1 x\n0 B\n2 y\n-\n0 C\n-\n");
  // Without a closing "-", "0 B" is read as an item of A with the text "B", and the next "-"
  // closes the block.
  MACIBM_read_menus(dir.path(), "run.txt");
  ASSERT_EQ(menu[0].items.size(), 3u);
  EXPECT_EQ(menu[0].items[1].text, "B");
  EXPECT_EQ(menu[1].title, "C");

  alert_capture alerts;
  EXPECT_THROW(MACIBM_read_menus(dir.path(), "missing.txt"), fatal_alert);
  EXPECT_EQ(alerts.last_line1(), "Cannot open file!");
  // The reported path joins the folder and the parts with ':'.
  EXPECT_EQ(alerts.alerts().back().lines[1], dir.path() + "menus:english:missing.txt");
  EXPECT_EQ(alerts.alerts().back().lines[2], "Trash this copy and re-install Velkaro.");
  write_file(dir / "menus/english/v2.txt", "I\n2\n0 File\n");
  // A version line other than 1 is rejected with a fatal alert.
  EXPECT_THROW(MACIBM_read_menus(dir.path(), "v2.txt"), fatal_alert);
}

TEST_F(menu_fixture, OpenMenuBoxHoverAndTextSplit) {
  menu_struct& p = menu[kPopupMenu];
  // With no items the box is all zeros.
  EXPECT_EQ(open_menu_box(p).x1, 0.0f);  // no item: all zero
  auto add = [&](const char* text, int x1, int y1, int x2, int y2) {
    item_struct it;
    it.text = text;
    it.x1 = x1, it.y1 = y1, it.x2 = x2, it.y2 = y2;
    p.items.push_back(it);
  };
  add("One", 100, 300, 200, 312);
  add("=Head", 100, 288, 200, 300);
  add("", 0, 0, 0, 0);
  add("-", 100, 286, 200, 288);
  add("Two", 100, 274, 200, 286);
  // The box is the minimum and maximum over the items, skipping the empty one so that its zeros do
  // not pull x1 and y1 down to 0.
  const menu_box b = open_menu_box(p);
  EXPECT_EQ(b.x1, 100.0f);
  EXPECT_EQ(b.y1, 274.0f);
  EXPECT_EQ(b.x2, 200.0f);
  EXPECT_EQ(b.y2, 312.0f);

  struct Case {
    float x, y;
    int item;
  } cases[] = {
      {150, 305, 0}, {100, 300, 0}, {200, 311, 0}, {150, 312, -1},  // top row left out
      {150, 295, -1},  // '=' is never hovered
      {150, 287, -1},  // separator
      {150, 280, 4},  {99, 280, -1}, {201, 280, -1},
  };
  // x counts at both edges. y counts at a row's bottom y1 but not at its top y2, so 312 lies
  // outside row 0, and rows of '=' or '-' return -1.
  for (const auto& c : cases) EXPECT_EQ(hovered_item(p, c.x, c.y), c.item) << c.x << "," << c.y;

  std::string l, r;
  // The split happens at the last '[', and the right part keeps the '['. A '[' at the very start
  // leaves everything in the left part.
  split_item_text("Save[S", &l, &r);
  EXPECT_EQ(l, "Save");
  EXPECT_EQ(r, "[S");
  split_item_text("[Help", &l, &r);
  EXPECT_EQ(l, "[Help");
  EXPECT_EQ(r, "");
  split_item_text("a[b[c", &l, &r);
  EXPECT_EQ(l, "a[b");
  EXPECT_EQ(r, "[c");
}

TEST_F(menu_fixture, PopupHandshakeChoosesAndCloses) {
  // The list widget's side: it fills menu 1519 and opens it.
  menu_struct& p = menu[kPopupMenu];
  p.x1 = 100, p.y1 = 312, p.x2 = 200, p.y2 = 332;
  for (int i = 0; i < 3; ++i) {
    item_struct it;
    it.text = i == 1 ? "=Group" : "Item";
    it.x1 = 100, it.x2 = 200;
    it.y1 = static_cast<int16_t>(300 - 12 * i), it.y2 = static_cast<int16_t>(312 - 12 * i);
    p.items.push_back(it);
  }
  // active_popup_code is the code the list widget supplies; a choice copies it into
  // select_popup_code.
  active_popup_code = 42;
  mnw.open_menu = kPopupMenu;
  MACIBM_draw_menus();  // without a display: geometry only
  // m_y1 and m_y2 cover the open list from the lowest item bottom, 276, to the top item's top,
  // 312.
  EXPECT_EQ(m_y1, 276.0f);
  EXPECT_EQ(m_y2, 312.0f);

  // A press on the '=' row chooses nothing and closes the list.
  mnw.mouse_x = 150, mnw.mouse_y = 295;
  // A press on a '=' row closes the list without choosing, so select_popup_code stays 0.
  MACIBM_handleclick(0);
  EXPECT_EQ(mnw.open_menu, -1);
  EXPECT_EQ(select_popup_code, 0);

  // A press on item 2 reports it.
  mnw.open_menu = kPopupMenu;
  mnw.mouse_x = 150, mnw.mouse_y = 280;
  MACIBM_handleclick(0);
  EXPECT_EQ(mnw.open_menu, -1);
  // A press on an item closes the list, copies 42 into select_popup_code, sets popup_menu_select
  // to the item index and clears active_popup_code.
  EXPECT_EQ(select_popup_code, 42);
  EXPECT_EQ(popup_menu_select, 2);
  EXPECT_EQ(active_popup_code, 0);
}
