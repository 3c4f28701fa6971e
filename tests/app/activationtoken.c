/* Asks the Wayland compositor for an activation token and prints it, as a launcher does before it
 * starts a program (the token goes into the program's XDG_ACTIVATION_TOKEN).
 *
 *     test_app_activationtoken [app id]
 *
 * Exit status 2: the compositor offers no xdg-activation; 3: it gave no token. */
#include "xdg-activation-v1-client-protocol.h"

#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

/* Filled in by the callbacks below. A null activation after the roundtrip means that the
   compositor did not announce the interface. */
static struct xdg_activation_v1* activation;
static char token[1024];
static int done;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version)
{
    (void)data;
    (void)version;
    /* Bound at version 1, so only that version's requests and events may be used. */
    if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

/* Does nothing, but must exist: libwayland aborts when an event arrives for a null listener entry. */
static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void token_done(void* data, struct xdg_activation_token_v1* provider, const char* value)
{
    (void)data;
    (void)provider;
    /* Copied because the event's string is gone once the callback returns. */
    snprintf(token, sizeof token, "%s", value);
    done = 1;
}

static const struct xdg_activation_token_v1_listener token_listener = {token_done};

int main(int argc, char** argv)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    /* Globals are announced by events, so activation stays null until this roundtrip has
       dispatched them. */
    wl_display_roundtrip(display);
    if (!activation)
        return 2;
    struct xdg_activation_token_v1* provider = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(provider, &token_listener, NULL);
    /* The app id describes the request, so it has to be set before the commit. */
    if (argc > 1)
        xdg_activation_token_v1_set_app_id(provider, argv[1]);
    xdg_activation_token_v1_commit(provider);
    /* Each dispatch blocks until events come. A lost connection gives -1 and ends the loop with
       done still 0, hence status 3. */
    while (!done && wl_display_dispatch(display) >= 0) {
    }
    if (!done)
        return 3;
    printf("%s\n", token);
    xdg_activation_token_v1_destroy(provider);
    xdg_activation_v1_destroy(activation);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
