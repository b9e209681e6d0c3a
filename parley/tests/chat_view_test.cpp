/*
 * Checks the plain text functions behind the chat view: message lines as HTML, link anchoring,
 * smiley lists and their replacement, markup filtering, the page head, user list parsing, login
 * field checks, balloon text, alert timing and tray clicks. Most tests are tables of input and
 * exact expected output, so any change in the output format of these functions shows up here. Each
 * failing case is streamed with its input so the message names it. Only the alert-sound check
 * writes a file, into a scratch folder; the other tests use no files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "parley/chat_view.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

// An empty sender gives a system span. A sender equal to the own name passed last ("me") gives
// user_me even when private. Any other private sender gives the private class. In the last row
// each CR LF becomes <br> and the two leading spaces become &nbsp;, while the tab is left as it
// is.
TEST(ChatView, MessagesBecomeHtmlLines) {
  struct Case {
    const char* from;
    const char* text;
    bool isPrivate;
    const char* html;
  } cases[] = {
      {"", "Welcome", false, "<span class=\"system\">Welcome</span>"},
      {"me", "hi", false, "<span class=\"user_me\">me&gt;</span>&nbsp;<span class=\"text\">hi</span>"},
      // One's own private message comes back as an ordinary line from oneself.
      {"me", "psst", true, "<span class=\"user_me\">me&gt;</span>&nbsp;<span class=\"text\">psst</span>"},
      {"bob", "psst", true, "<span class=\"private\">bob&gt;</span>&nbsp;<span class=\"text\">psst</span>"},
      {"bob", "yo", false, "<span class=\"user_them\">bob&gt;</span>&nbsp;<span class=\"text\">yo</span>"},
      {"", "a\r\n  \tb c\r\nd", false, "<span class=\"system\">a<br>&nbsp;&nbsp;\tb c<br>d</span>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatMessageHtml(c.from, c.text, c.isPrivate, "me"), c.html) << c.text;
}

TEST(ChatView, LinksAreAnchored) {
  struct Case {
    const char* line;
    const char* html;
  } cases[] = {
      {"see http://a.example/x y", "see <a href=\"http://a.example/x\">http://a.example/x</a> y"},
      {"ftp://f.example/p", "<a href=\"ftp://f.example/p\">ftp://f.example/p</a>"},
      {"www.b.example<br>", "<a href=\"http://www.b.example\">www.b.example</a><br>"},
      {"go rallypoint.example.org now", "go <a href=\"http://rallypoint.example.org\">rallypoint.example.org</a> now"},
      {"HTTP://upper.example stays", "HTTP://upper.example stays"},
      {"no link here", "no link here"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkChatUrls(c.line), c.html) << c.line;
}

TEST(ChatView, SmileyListIsFilteredAndSortedLongerCodesFirst) {
  // Of these seven lines, the comment, the blank line and the line without a space are dropped,
  // which leaves four. The trailing space after "nose.gif" is trimmed.
  std::string text = "# comment\r\n:) smile.gif\r\n\r\nnospace\r\n:-) nose.gif \r\n:P tongue.gif\r\n:d grin.gif\r\n";
  auto list = ParseSmileyList(text, "/s");
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].code, ":-)");
  // The path is the folder argument "/s" joined to the file name.
  EXPECT_EQ(list[0].path, "/s/nose.gif");
  // Equal lengths by the whole line, without regard to case: ":)" < ":d" < ":P".
  EXPECT_EQ(list[1].code, ":)");
  EXPECT_EQ(list[2].code, ":d");
  EXPECT_EQ(list[3].code, ":P");
  // The longer code is replaced first, so ":-)" is not eaten by ":)".
  EXPECT_EQ(ReplaceSmileys("a :-) b :)", list),
            "a <img src=\"file:///s/nose.gif\"> b <img src=\"file:///s/smile.gif\">");
}

TEST(ChatView, HostileLinesKeepOnlyHarmlessMarkup) {
  std::vector<TSmiley> smileys{{":)", "/opt/smiles/smile.gif"}};
  struct Case {
    const char* line;
    const char* paragraph;
  } cases[] = {
      {"<b>bold</b> <i>it</i>", "<p width=\"100%\"><b>bold</b> <i>it</i></p>"},
      // The removal list alone leaves ">alert(1)" and the closing tag; nothing runs.
      {"<script>alert(1)</script>hi", "<p width=\"100%\">&gt;alert(1)hi</p>"},
      {"<ScRiPt src=x></script>", "<p width=\"100%\">src=x&gt;</p>"},
      {"<img src=x onerror=alert(1)>", "<p width=\"100%\"></p>"},
      // Links are anchored before markup is looked at, which breaks tags with addresses in them.
      {"<img src=\"http://tracker.example/p.gif\">", "<p width=\"100%\">&quot;&gt;http://tracker.example/p.gif&quot;&gt;</p>"},
      {"<svg onload=alert(1)>x</svg>y", "<p width=\"100%\">y</p>"},
      {"<a href=\"javascript:alert(1)\">x</a>", "<p width=\"100%\"><a>x</a></p>"},
      {"<a href=\"http://ok.example\" onclick=\"evil()\">ok</a>", "<p width=\"100%\"><a>http://ok.example&quot;</a> onclick=&quot;evil()&quot;&gt;ok</p>"},
      // A link's text cannot break out of its attribute.
      {"http://x.example/\"onmouseover=\"alert(1)", "<p width=\"100%\"><a href=\"http://x.example/\">http://x.example/&quot;onmouseover=&quot;alert(1)</a></p>"},
      {"<font color=red size=+1 face=\"x;background:url(y)\">c</font>", "<p width=\"100%\"><font color=\"red\" size=\"+1\">c</font></p>"},
      {"<span class=\"user_me\" id=a>me</span>", "<p width=\"100%\"><span class=\"user_me\">me</span></p>"},
      {"<meta http-equiv=refresh content=0;url=http://x>t", "<p width=\"100%\">http://x&gt;t</p>"},
      {"<link rel=stylesheet href=http://x/s.css>t",
       "<p width=\"100%\">nk rel=stylesheet href=<a href=\"http://x/s.css&gt;t\">http://x/s.css&gt;t</a></p>"},
      {"<base href=http://evil.example/>t", "<p width=\"100%\">http://evil.example/&gt;t</p>"},
      {"<base href=evil.example>t", "<p width=\"100%\">t</p>"},
      {"<meta http-equiv=refresh content=0>t", "<p width=\"100%\">t</p>"},
      {"<video src=x poster=y>v</video>", "<p width=\"100%\">v</p>"},
      {"<a href=\"mailto:x@example.org\">m</a>", "<p width=\"100%\"><a>m</a></p>"},
      {"caf\xE9 & co :)", "<p width=\"100%\">caf\xE9 &amp; co <img src=\"file:///opt/smiles/smile.gif\"></p>"},
      {"<p style=\"x\">para</p>", "<p width=\"100%\">&quot;x&quot;&gt;para</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatParagraph(c.line, smileys), c.paragraph) << c.line;
}

TEST(ChatView, RemovalListTakesOutOnlyTheTexts) {
  // Matching ignores case and removes only the listed text. "<DIV" and "<IFRAME" go, but "
  // class=a>" and the closing "</div>" stay.
  EXPECT_EQ(RemoveUnsafeMarkup("<DIV class=a>x</div><IFRAME src=y>"), " class=a>x</div> src=y>");
  // "style=" is taken out, but its quoted value and the rest of the tag stay.
  EXPECT_EQ(RemoveUnsafeMarkup("<b style=\"c\">"), "<b \"c\">");
}

TEST(ChatView, PageHeadUsesTheFont) {
  std::string head = ChatPageHead("Verdana");
  EXPECT_EQ(head.rfind("<html style=\"font: 9pt Verdana;margin-top: 0;", 0), 0u);
  EXPECT_NE(head.find("p { font-family: Verdana; margin-top: 0;"), std::string::npos);
  EXPECT_NE(head.find(".private { color: purple; font-weight: bold; }</style></head><body>"), std::string::npos);
  // A font name that carries markup must not bring "<script>" into the head.
  EXPECT_EQ(ChatPageHead("A;}</style><script>").find("<script>"), std::string::npos);
}

TEST(ChatView, UserListTextGivesSortedNames) {
  // Names sit between tab separators and come back sorted. A bare opening tag gives an empty list.
  EXPECT_EQ(ChatUserNames("<USERS>\tzed\talice\tbob\t</USERS>"), (std::vector<std::string>{"alice", "bob", "zed"}));
  EXPECT_TRUE(ChatUserNames("<USERS>").empty());
}

TEST(ChatView, LoginDialogChecks) {
  struct Case {
    const char* name;
    const char* server;
    const char* error;
    const char* serverAfter;
  } cases[] = {
      {" me ", " 10.0.0.1 ", "", "10.0.0.1:7116"},
      {"me", "10.0.0.1: 7200", "", "10.0.0.1:7200"},
      {"me", "chat.example:7116", "Invalid chat IP:Port specified.", nullptr},
      {"me", "10.0.0.1:0", "Invalid chat IP:Port specified.", nullptr},
      {"me", "10.0.0.1:x", "Invalid chat IP:Port specified.", nullptr},
      {"me", "", "Invalid chat IP:Port specified.", nullptr},
      {"  ", "10.0.0.1", "You must specify a display name.", "10.0.0.1:7116"},
  };
  for (const auto& c : cases) {
    // Field order: display name, server, server password, channel, channel password.
    TChatLoginValues v{c.name, c.server, " pw ", " Games ", ""};
    EXPECT_EQ(CheckChatLogin(v), c.error) << c.server;
    if (c.serverAfter) EXPECT_EQ(v.chatServer, c.serverAfter);
    EXPECT_EQ(v.chatPassword, "pw");
    EXPECT_EQ(v.channelName, "Games");
  }
}

TEST(ChatView, BalloonAlertAndTrayClicks) {
  // Text of up to 50 characters is kept. At 51 it is cut to 50 and "..." is added.
  EXPECT_EQ(ChatBalloonText(std::string(50, 'a')), std::string(50, 'a'));
  EXPECT_EQ(ChatBalloonText(std::string(51, 'a')), std::string(50, 'a') + "...");
  // An empty sender gives the default title.
  EXPECT_EQ(ChatBalloonTitle(""), "Rallypoint Chat");
  EXPECT_EQ(ChatBalloonTitle("bob"), "bob");

  TChatAlert alert;
  // All three window-state flags false.
  TChatWindowState away{false, false, false};
  // The first message after connecting neither sounds nor flashes.
  auto first = alert.OnActivity(1000, away);
  EXPECT_FALSE(first.playSound);
  EXPECT_FALSE(first.flash);
  // One thousand ticks after the first message it flashes without sound. The call at 40000 plays
  // the sound after the longer gap.
  auto soon = alert.OnActivity(2000, away);
  EXPECT_FALSE(soon.playSound);
  EXPECT_TRUE(soon.flash);
  auto later = alert.OnActivity(40000, away);
  EXPECT_TRUE(later.playSound);
  auto watching = alert.OnActivity(80000, {true, false, true});
  EXPECT_FALSE(watching.playSound);
  EXPECT_FALSE(watching.flash);
  EXPECT_TRUE(alert.OnActivity(80001, {false, true, false}).flash);  // hidden in the tray

  std::string dir = testing::ScratchDir("chat_alert");
  // Empty until chatalert.wav exists in the folder; after that its full path is returned.
  EXPECT_EQ(ChatAlertSound(dir), "");
  std::ofstream(dir + "/chatalert.wav") << "RIFF";
  EXPECT_EQ(ChatAlertSound(dir), dir + "/chatalert.wav");

  TTrayClicks clicks;
  EXPECT_FALSE(clicks.Click(10000));
  // A second click 400 ticks after the first counts. A third click 600 ticks later does not.
  EXPECT_TRUE(clicks.Click(10400));
  EXPECT_FALSE(clicks.Click(11000));
}

}  // namespace
}  // namespace rp
