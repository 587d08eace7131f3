// The real installer as a screen-reader user and a keyboard-only user meet it: hoist.app on
// an X server of its own with the AT-SPI bus (see atspi_desktop.h), against the end-to-end
// sandbox's nginx. The tree of every view and alert is read over the bus as a screen reader
// reads it (names, roles, the message text, the links and their addresses, the actions on
// offer), and the whole job is done with Tab, Return and Escape typed as X key events.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/support/atspi_desktop.h"
#include "tests/e2e/support/e2e_test_base.h"

namespace hoist::e2e {
namespace {

namespace fs = std::filesystem;

class AccessibilityEndToEnd : public EndToEndTest {
  protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string missing;
        if (!AtSpiDesktop::available(&missing)) {
            if (std::getenv("HOIST_REQUIRE_E2E") &&
                std::string(std::getenv("HOIST_REQUIRE_E2E")) == "1")
                FAIL() << missing << " is missing (scripts/bootstrap.sh installs it)";
            GTEST_SKIP() << missing << " is missing (scripts/bootstrap.sh installs it)";
        }
        desktop = std::make_unique<AtSpiDesktop>(sandbox->root() + "/desktop");
        std::string error;
        ASSERT_TRUE(desktop->start(&error)) << error;
    }

    void TearDown() override {
        hoist.reset();  // before the desktop it shows on
        desktop.reset();
    }

    void launchOnDesktop() {
        LaunchOptions options;
        options.env = desktop->env();
        hoist = start(options);
        ASSERT_NE(hoist, nullptr);
    }

    // Types `key` and waits for the tree it should lead to.
    Json::Value press(const std::string &key, const std::function<bool(const Json::Value &)> &holds,
                      const std::string &what) {
        EXPECT_TRUE(desktop->key(key)) << key;
        Json::Value tree = desktop->waitForTree(holds);
        EXPECT_TRUE(holds(tree)) << what << " after " << key << "; tree:\n"
                                 << tree.toStyledString().substr(0, 6000);
        return tree;
    }

    std::string configText(const std::string &key) const {
        const auto config = sandbox->defaultConfig();
        const auto it = config.find(key);
        const std::string *text = it != config.end() ? it->second.asString() : nullptr;
        return text ? *text : "";
    }

    std::unique_ptr<AtSpiDesktop> desktop;
    std::unique_ptr<ChildProcess> hoist;
};

bool showsFrame(const Json::Value &tree) {
    return !showing(tree, "frame", "Hoist Demo Installer").empty();
}

bool showsResultMessage(const Json::Value &tree) {
    for (const Json::Value &alert : showing(tree, "alert")) {
        if (alert["name"].asString().rfind("Download faild(", 0) == 0)
            return true;
    }
    return false;
}

bool showsProgress(const Json::Value &tree) {
    return !showing(tree, "progress bar", "Downloading, please wait...").empty();
}

bool focusedIs(const Json::Value &tree, const std::string &role, const std::string &name) {
    const Json::Value node = focused(tree);
    return node["role"].asString() == role && node["name"].asString() == name;
}

// A download that fails shows the result message: announced as an alert, read whole through
// its text, with its link (the archive's address) pressable; the window, the bar and the
// button are named. N then walks the test views, the alerts among them, and Escape answers
// each alert without ending anything.
TEST_F(AccessibilityEndToEnd, EveryViewAndAlertAsAScreenReaderReadsIt) {
    // No archive on the server: the run fails on its digest side file.
    launchOnDesktop();
    Json::Value tree = desktop->waitForTree(
        [](const Json::Value &t) { return showsFrame(t) && showsResultMessage(t); },
        std::chrono::seconds(60));
    ASSERT_TRUE(showsResultMessage(tree)) << tree.toStyledString().substr(0, 6000);
    const Json::Value message = showing(tree, "alert").front();
    EXPECT_EQ(message["text"].asString(), message["name"].asString());
    EXPECT_NE(message["name"].asString().find("Click to visit the browser"), std::string::npos);
    ASSERT_EQ(message["children"].size(), 1u);
    const Json::Value &link = message["children"][0];
    EXPECT_EQ(link["role"].asString(), "link");
    EXPECT_EQ(link["name"].asString(), "Click to visit the browser to download and install.");
    EXPECT_EQ(link["description"].asString(), configText("inteldownloadcdn"));
    EXPECT_TRUE(hasAction(link, "Press"));
    const auto buttons = showing(tree, "push button");
    ASSERT_EQ(buttons.size(), 1u) << "only the result view's button shows";
    EXPECT_EQ(buttons[0]["name"].asString(), "Reinstall");
    for (const Json::Value &node : nodesOf(tree)) {
        EXPECT_NE(node["role"].asString() == "push button" && node["showing"].asBool() &&
                      node["name"].asString().empty(),
                  true)
            << "an unnamed button shows";
    }

    // N: the download view; the bar is named and offers nothing to change.
    tree = press("n", showsProgress, "the download view");
    const Json::Value bar = showing(tree, "progress bar").front();
    EXPECT_TRUE(bar["actions"].empty()) << bar.toStyledString();
    EXPECT_FALSE(showsResultMessage(tree));

    press("n", showsResultMessage, "the result view again");

    // N: the product-running alert, named by its message and described by its text.
    tree = press(
        "n",
        [](const Json::Value &t) {
            return !showing(t, "alert", "Installation in progress").empty();
        },
        "the product-running alert");
    Json::Value alert = showing(tree, "alert", "Installation in progress").front();
    EXPECT_EQ(alert["description"].asString(),
              "Please exit the running Hoist Demo and click Retry to complete the installation");
    EXPECT_FALSE(showing(tree, "push button", "Retry").empty());
    press(
        "Escape",
        [](const Json::Value &t) {
            return showing(t, "alert", "Installation in progress").empty();
        },
        "the alert answered by Escape");

    // N: the quit confirmation opens on "No"; Escape keeps the installer running.
    tree = press(
        "n", [](const Json::Value &t) { return focusedIs(t, "push button", "No"); },
        "the quit confirmation with No focused");
    alert = showing(tree, "alert", "Installation in progress").front();
    EXPECT_EQ(alert["description"].asString(), "Are you sure to exit the installation?");
    EXPECT_FALSE(showing(tree, "push button", "Yes").empty());
    press(
        "Escape",
        [](const Json::Value &t) {
            return showing(t, "alert", "Installation in progress").empty();
        },
        "the quit confirmation answered by Escape");
    EXPECT_TRUE(hoist->running());
}

// The same version is installed: the reinstall dialog (an alert named by its headline) is
// dismissed with Escape; the start view comes back with the first link focused, Tab reaches
// the second and then Install, Return
// starts a run; in the dialog again Tab reaches Reinstall and Return installs, the product
// starts and the installer ends.
TEST_F(AccessibilityEndToEnd, TheWholeJobByKeyboard) {
    publishStandardServer();
    std::string error;
    ASSERT_TRUE(sandbox->installProduct({}, &error)) << error;
    launchOnDesktop();
    const std::string headline =
        "You have already installed Hoist Demo locally. You can reinstall or start the program.";
    auto dialogShows = [&](const Json::Value &t) { return !showing(t, "alert", headline).empty(); };
    Json::Value tree = desktop->waitForTree(dialogShows, std::chrono::seconds(60));
    ASSERT_TRUE(dialogShows(tree)) << tree.toStyledString().substr(0, 6000);
    for (const char *name : {"Reinstall", "Start", "Close"})
        EXPECT_FALSE(showing(tree, "push button", name).empty()) << name;

    tree = press(
        "Escape",
        [](const Json::Value &t) { return !showing(t, "push button", "Install").empty(); },
        "the start view");
    const auto labels = showing(tree, "label");
    bool agreement = false;
    for (const Json::Value &label : labels) {
        if (label["children"].size() == 2u) {
            agreement = true;
            EXPECT_EQ(label["children"][0]["name"].asString(), "Privacy Policy");
            EXPECT_EQ(label["children"][1]["name"].asString(), "EULA");
            EXPECT_EQ(label["children"][0]["description"].asString(), configText("privacy"));
        }
    }
    EXPECT_TRUE(agreement) << "the agreement line with its two links";

    // The window takes the keyboard back with the first stop of the reading order focused.
    tree = desktop->waitForTree(
        [](const Json::Value &t) { return focusedIs(t, "link", "Privacy Policy"); });
    EXPECT_TRUE(focusedIs(tree, "link", "Privacy Policy")) << "the first link";
    press(
        "Tab", [](const Json::Value &t) { return focusedIs(t, "link", "EULA"); },
        "the second link");
    press(
        "Tab", [](const Json::Value &t) { return focusedIs(t, "push button", "Install"); },
        "the Install button");
    press("Return", dialogShows, "the reinstall dialog of the new run");

    bool onReinstall = focusedIs(desktop->waitForTree(dialogShows), "push button", "Reinstall");
    for (int tab = 0; tab < 4 && !onReinstall; ++tab) {
        desktop->key("Tab");
        onReinstall = focusedIs(
            desktop->waitForTree([](const Json::Value &t) { return !focused(t).isNull(); }),
            "push button", "Reinstall");
    }
    ASSERT_TRUE(onReinstall) << "Tab reaches Reinstall";
    ASSERT_TRUE(desktop->key("Return"));
    const ExitStatus status = waitForExit(*hoist, std::chrono::seconds(90));
    EXPECT_TRUE(status.succeeded()) << status.describe() << "\n" << sandbox->logText();
    EXPECT_FALSE(sandbox->productStarts().empty()) << "the installed product started";
    EXPECT_TRUE(fs::exists(sandbox->installedProduct()));
}

}  // namespace
}  // namespace hoist::e2e
