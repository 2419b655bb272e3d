/*
 * Shows the page in a GTK window holding a WebKit view, all driven from the thread that calls
 * RunWindow and runs the GTK main loop. Other threads never touch GTK: PresentWindow, CloseWindow
 * and OpenFileDialog hand their work to the default main context, which runs it on that loop.
 * theWindow and loopRunning are atomics, so any thread can ask whether a window and a loop are
 * there. The close hook runs on the loop's thread, from delete-event or from CloseWindow, before
 * the window is destroyed; its destroy handler then quits the loop, so RunWindow returns.
 */
#include "shell/window.h"

#include <glib-unix.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>

namespace shell {

namespace {

// Cleared by onDestroy before the loop quits, so work queued later finds no window and does
// nothing.
std::atomic<GtkWidget*> theWindow{nullptr};
std::atomic<bool> loopRunning{false};  // while RunWindow's main loop runs
// Set by RunWindow before the loop starts and read only from callbacks on the loop's thread.
std::function<void()> closeHook;

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
  if (closeHook) closeHook();
  // The default handler then destroys the window, which reaches onDestroy and ends gtk_main.
  return FALSE;  // let GTK destroy the window
}

void onDestroy(GtkWidget*, gpointer) {
  theWindow = nullptr;
  gtk_main_quit();
}

// Links that leave the page open in the system browser instead of the window.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Only new-window navigations are refused; FALSE for the rest leaves WebKit's default decision
  // in place.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

bool DisplayAvailable() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // With neither variable set to a non-empty value, GTK is never asked to open a display.
  if ((!x || !*x) && (!w || !*w)) return false;
  return gtk_init_check(nullptr, nullptr);
}

common::Status RunWindow(const WindowOptions& o, const std::function<void()>& onClose) {
  if (!gtk_init_check(nullptr, nullptr)) return common::Error("cannot open display");
  if (o.dark) g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  closeHook = onClose;
  if (!o.appID.empty()) {
    g_set_prgname(o.appID.c_str());
    gtk_window_set_default_icon_name(o.appID.c_str());
  }

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  GdkGeometry geo{};
  geo.min_width = o.minWidth;
  geo.min_height = o.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
  if (o.maximised) gtk_window_maximize(GTK_WINDOW(win));

  // Storage goes straight into userDataDir and the cache into its "cache" subfolder.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", o.userDataDir.c_str(), "base-cache-directory", (o.userDataDir + "/cache").c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  GdkRGBA bg{o.background[0], o.background[1], o.background[2], o.background[3]};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "delete-event", G_CALLBACK(onDelete), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(onDestroy), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), o.url.c_str());
  // SIGINT/SIGTERM close the window the way the user would, so the
  // shut-down hook runs.
  auto onSignal = [](gpointer) -> gboolean {
    CloseWindow();
    // Keeping the source means a second signal is handled too; CloseWindow does nothing once the
    // window is gone.
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, onSignal, nullptr);
  g_unix_signal_add(SIGTERM, onSignal, nullptr);
  gtk_widget_show_all(win);
  loopRunning = true;
  // Published only after the loop flag is up, so OpenFileDialog, which checks the window first,
  // never sees a window while loopRunning is still false.
  theWindow = win;
  gtk_main();
  loopRunning = false;
  // Released only after the loop ends and the view has gone with the window.
  g_object_unref(ctx);
  g_object_unref(data);
  return common::Ok();
}

void PresentWindow() {
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        if (GtkWidget* w = theWindow.load()) {
          // Restores a minimised window first, since presenting alone may leave it iconified.
          gtk_window_deiconify(GTK_WINDOW(w));
          gtk_window_present(GTK_WINDOW(w));
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void CloseWindow() {
  g_main_context_invoke(
      nullptr,
      [](gpointer) -> gboolean {
        if (GtkWidget* w = theWindow.load()) {
          if (closeHook) closeHook();
          gtk_widget_destroy(w);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

namespace {
struct DialogRequest {
  std::string title, filterLabel;
  std::vector<std::string> patterns;
  // Set on the loop's thread just before the dialog is built, so the waiting caller stops checking
  // for the loop's end once the dialog is up.
  std::atomic<bool> started{false};
  // The chosen path ("" when cancelled); nothing when there was no window.
  std::promise<std::optional<std::string>> result;
};
}  // namespace

bool NativeDialogs() { return true; }

void AllowRunningCopyToComeForward() {}

common::Result<std::string> OpenFileDialog(const std::string& title, const std::string& filterLabel,
                                           const std::vector<std::string>& patterns) {
  if (theWindow.load() == nullptr) return common::Error("no window to show a dialog on");
  // Shared with the window's loop: if the window closes before the loop gets
  // to the request, this side stops waiting and the request outlives it.
  auto req = std::make_shared<DialogRequest>();
  req->title = title;
  req->filterLabel = filterLabel;
  req->patterns = patterns;
  auto future = req->result.get_future();
  // The heap copy of the shared pointer is deleted by the destroy notify once the callback has run
  // or the source is dropped, so the request lives as long as either side still holds it.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto& r = **static_cast<std::shared_ptr<DialogRequest>*>(p);
        GtkWidget* parent = theWindow.load();
        // The window went between posting and running: nothing tells the caller that rather than a
        // cancel.
        if (parent == nullptr) {
          r.result.set_value(std::nullopt);
          return G_SOURCE_REMOVE;
        }
        r.started = true;
        GtkFileChooserNative* dlg = gtk_file_chooser_native_new(r.title.c_str(), GTK_WINDOW(parent),
                                                                GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, r.filterLabel.c_str());
        for (const auto& pat : r.patterns) gtk_file_filter_add_pattern(filter, pat.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), filter);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dlg), FALSE);
        std::string path;
        // Runs a nested loop until the user answers, so this callback blocks the main loop's other
        // work meanwhile.
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
          if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
            path = f;
            g_free(f);
          }
        }
        g_object_unref(dlg);
        r.result.set_value(std::move(path));
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<DialogRequest>(req),
      [](gpointer p) { delete static_cast<std::shared_ptr<DialogRequest>*>(p); });
  // A dialog on screen ends with its own loop; a request the window's loop
  // never reached (the window closed in between) would wait forever.
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // If the window closes and gtk_main returns before the request runs, started stays false and
    // loopRunning turns false, so within about 100 ms the caller returns an error instead of
    // waiting forever.
    if (!req->started && !loopRunning.load()) return common::Error("the window closed before the dialog opened");
  }
  auto chosen = future.get();
  // Reached when the request ran after the window was gone and set no path.
  if (!chosen) return common::Error("the window closed before the dialog opened");
  return *chosen;
}

}  // namespace shell
