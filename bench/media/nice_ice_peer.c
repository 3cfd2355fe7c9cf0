/* A bare libnice ICE peer for ice_setup_bench: one agent, one stream of one
 * component, host candidates on the given local address.
 *
 *   nice_ice_peer <controlling 0|1> <local address>
 *
 * Gathers, writes its local description (nice_agent_generate_local_sdp)
 * followed by a line "END", reads the peer's description up to "END" from
 * standard input, hands it to the agent and writes "READY" once its component
 * is ready. It then keeps answering checks until standard input closes. */

#include <agent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GMainLoop* loop;
static guint streamId;
static gboolean gathered;
static gboolean ready;

static void onGatheringDone(NiceAgent* agent, guint stream, gpointer data) {
    (void)agent;
    (void)stream;
    (void)data;
    gathered = TRUE;
    g_main_loop_quit(loop);
}

static void onStateChanged(NiceAgent* agent, guint stream, guint component, guint state, gpointer data) {
    (void)agent;
    (void)data;
    if (stream == streamId && component == 1 && state == NICE_COMPONENT_STATE_READY && !ready) {
        ready = TRUE;
        fputs("READY\n", stdout);
        fflush(stdout);
    }
}

static void onReceive(NiceAgent* agent, guint stream, guint component, guint length, gchar* bytes, gpointer data) {
    (void)agent;
    (void)stream;
    (void)component;
    (void)length;
    (void)bytes;
    (void)data;
}

static gboolean onInput(GIOChannel* channel, GIOCondition condition, gpointer data) {
    (void)channel;
    (void)condition;
    (void)data;
    g_main_loop_quit(loop);
    return FALSE;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: nice_ice_peer <controlling 0|1> <local address>\n", stderr);
        return 2;
    }
    loop = g_main_loop_new(NULL, FALSE);
    NiceAgent* agent = nice_agent_new(g_main_loop_get_context(loop), NICE_COMPATIBILITY_RFC5245);
    g_object_set(agent, "controlling-mode", atoi(argv[1]) != 0, NULL);
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, argv[2]) || !nice_agent_add_local_address(agent, &address)) {
        fputs("bad local address\n", stderr);
        return 2;
    }
    g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(onGatheringDone), NULL);
    g_signal_connect(agent, "component-state-changed", G_CALLBACK(onStateChanged), NULL);
    streamId = nice_agent_add_stream(agent, 1);
    nice_agent_attach_recv(agent, streamId, 1, g_main_loop_get_context(loop), onReceive, NULL);
    if (!nice_agent_gather_candidates(agent, streamId)) {
        fputs("gathering failed\n", stderr);
        return 1;
    }
    while (!gathered) g_main_loop_run(loop);

    gchar* local = nice_agent_generate_local_sdp(agent);
    fputs(local, stdout);
    fputs("END\n", stdout);
    fflush(stdout);
    g_free(local);

    GString* remote = g_string_new(NULL);
    char line[4096];
    while (fgets(line, sizeof line, stdin) != NULL && strcmp(line, "END\n") != 0) g_string_append(remote, line);
    if (nice_agent_parse_remote_sdp(agent, remote->str) < 0) {
        fputs("remote description refused\n", stderr);
        return 1;
    }
    g_string_free(remote, TRUE);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, onInput, NULL);
    g_main_loop_run(loop);
    g_io_channel_unref(input);
    g_object_unref(agent);
    g_main_loop_unref(loop);
    return ready ? 0 : 1;
}
