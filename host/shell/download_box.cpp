/*
 * Takes over the downloads of a web context, from the save box to the final rename. Each download
 * carries its own job record, which the signal handlers fetch again by key. WebKit first asks for
 * a destination, where the user picks the target and a temporary file is made beside it; then the
 * download either fails, which removes that file, or finishes, which moves it onto the target. The
 * page is told the outcome once per download, whichever handler gets there first.
 */
#include "download_box.h"

#include "downloads.h"
#include "files.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <string>

namespace vel {
namespace {

struct Job {
    std::string name;    // the proposed file name
    std::string target;  // the chosen file
    std::string temp;    // what WebKit writes
    // Set by the first report; later ones for the same download are dropped.
    bool reported = false;
};

Job* job_of(WebKitDownload* d) { return static_cast<Job*>(g_object_get_data(G_OBJECT(d), "vel-download")); }

void report(WebKitDownload* d, bool ok, const std::string& path, bool cancelled, const std::string& error) {
    Job* job = job_of(d);
    if (!job || job->reported) return;
    job->reported = true;
    WebKitWebView* view = webkit_download_get_web_view(d);
    if (!view) return;
    // The report text is pasted into the script as the call's argument, so it has to be a valid
    // JavaScript expression. A page without the host object skips the call.
    std::string js = "window.__VEL_HOST__&&window.__VEL_HOST__._downloadEnded(" +
                     download_report(job->name, ok, path, cancelled, error) + ")";
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Asks where the file goes. "" when the user cancelled.
std::string ask_target(WebKitDownload* d, const std::string& name) {
    GtkWindow* parent = nullptr;
    if (WebKitWebView* view = webkit_download_get_web_view(d)) {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
        if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
    }
    GtkWidget* dlg = gtk_file_chooser_dialog_new("保存文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                                 GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    // The confirmation is needed here, because the later rename replaces an existing target
    // without asking.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string folder = downloads_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    std::string target;
    if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
            target = file;
            g_free(file);
        }
    }
    gtk_widget_destroy(dlg);
    return target;
}

gboolean on_decide_destination(WebKitDownload* d, const gchar* suggested, gpointer) {
    Job* job = job_of(d);
    if (!job) return FALSE;
    job->name = download_file_name(suggested ? suggested : "");
    job->target = ask_target(d, job->name);
    if (job->target.empty()) {
        // Reported before the cancel: the cancel makes WebKit raise "failed", and by then the job
        // counts as reported, so the page hears one outcome.
        report(d, false, "", true, "");
        webkit_download_cancel(d);
        return TRUE;
    }
    if (std::string err = make_temp_beside(job->target, job->temp); !err.empty()) {
        // Same order as above, so the page gets this error text and not a mere cancellation.
        report(d, false, "", false, err);
        webkit_download_cancel(d);
        return TRUE;
    }
    // WebKit refuses to write over an existing file by default, and the temporary file may already
    // be there.
    webkit_download_set_allow_overwrite(d, TRUE);
    webkit_download_set_destination(d, job->temp.c_str());
    return TRUE;
}

void on_failed(WebKitDownload* d, GError* error, gpointer) {
    Job* job = job_of(d);
    if (!job) return;
    // Runs even when the outcome was already reported, so a partial file does not stay beside the
    // target.
    if (!job->temp.empty()) g_unlink(job->temp.c_str());
    bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
    report(d, false, "", cancelled, error ? error->message : "下载失败");
}

void on_finished(WebKitDownload* d, gpointer) {
    Job* job = job_of(d);
    // WebKit raises "finished" after "failed" too, so a reported job must not be committed here.
    // An empty `temp` means no destination was ever set.
    if (!job || job->reported || job->temp.empty()) return;
    std::string err = commit_temp(job->temp, job->target);
    if (err.empty()) report(d, true, job->target, false, "");
    else report(d, false, "", false, err);
}

void on_started(WebKitWebContext*, WebKitDownload* d, gpointer) {
    // The download object owns the job and deletes it together with itself. It is attached before
    // the handlers are connected, since they look it up.
    g_object_set_data_full(G_OBJECT(d), "vel-download", new Job(), [](gpointer p) { delete static_cast<Job*>(p); });
    g_signal_connect(d, "decide-destination", G_CALLBACK(&on_decide_destination), nullptr);
    g_signal_connect(d, "failed", G_CALLBACK(&on_failed), nullptr);
    g_signal_connect(d, "finished", G_CALLBACK(&on_finished), nullptr);
}

}  // namespace

void install_download_handling(WebKitWebContext* ctx) {
    g_signal_connect(ctx, "download-started", G_CALLBACK(&on_started), nullptr);
}

}  // namespace vel
