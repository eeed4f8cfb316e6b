/* A GTK 3 window with one text view, for typing tests: argv[1] is the window title, argv[2] a
 * file that always holds the view's text. A line "clear" on standard input empties the view,
 * answered with a line "cleared" once done. */
#include <gtk/gtk.h>
#include <stdio.h>

static const char *output;

static void save(GtkTextBuffer *buffer, gpointer unused)
{
    (void)unused;
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar *text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    g_file_set_contents(output, text, -1, NULL);
    g_free(text);
}

static gboolean command(GIOChannel *input, GIOCondition condition, gpointer buffer)
{
    (void)condition;
    gchar *line = NULL;
    if (g_io_channel_read_line(input, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    if (g_str_has_prefix(line, "clear")) {
        gtk_text_buffer_set_text(buffer, "", -1);
        save(buffer, NULL);
        fputs("cleared\n", stdout);
        fflush(stdout);
    }
    g_free(line);
    return TRUE;
}

int main(int argc, char *argv[])
{
    gtk_init(&argc, &argv);
    if (argc != 3) {
        return 2;
    }
    output = argv[2];
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 200);
    GtkWidget *view = gtk_text_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    g_signal_connect(buffer, "changed", G_CALLBACK(save), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP, command, buffer);
    save(buffer, NULL);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    return 0;
}
