/*
 * Watches top-level windows created on the X display through a connection of its own, picks those
 * whose _NET_WM_PID property equals pid_, marks each as transient for the owner window and centres
 * it over the owner once it is mapped. Create selects substructure events on the root and interns
 * the _NET_WM_PID atom. Descriptor gives the connection's socket for a poll loop, and HandleEvents
 * drains queued events, feeding create, property and map notifications into Consider. Consider
 * attaches a window once, recorded in attached_, and Place moves it once, recorded in placed_; a
 * destroy notification drops the window from placed_.
 */
#include "platform/ui/dialog_attach.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace platform::ui {
namespace {

// A reply freed with the C library's free, as XCB hands it out.
template <class T>
struct Reply {
  // Takes ownership of a reply that may be null; free on null does nothing.
  explicit Reply(T* reply) : reply_(reply) {}
  ~Reply() { std::free(reply_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return reply_; }
  explicit operator bool() const { return reply_ != nullptr; }

 private:
  T* reply_;
};

}  // namespace

// Centres along one axis, then keeps the window on screen: owner at 100, width 400, dialog 200,
// screen 1920 gives 100 + 100 = 200; owner at 1800 gives 1900, clamped to 1720. A dialog larger
// than the screen lands at 0.
int CentredOver(int owner_at, int owner_size, int size, int screen) {
  const int at = owner_at + (owner_size - size) / 2;
  return std::clamp(at, 0, std::max(0, screen - size));
}

std::unique_ptr<DialogWindowAttacher> DialogWindowAttacher::Create(WindowId owner) {
  // Zero names no window, so no attacher is made.
  if (owner == 0) return nullptr;
  int screen_number = 0;
  // A null display name opens the display named by the environment and stores its default screen
  // number.
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns a connection object even when it fails, and that object must still be
  // disconnected.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps the root iterator to the default screen; rem reaching zero means the setup lists fewer
  // screens.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  const xcb_screen_t& screen = *screens.data;
  const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Checked: the watch is in force on return, before the program can make a window.
  xcb_generic_error_t* error = xcb_request_check(
      connection,
      xcb_change_window_attributes_checked(connection, screen.root, XCB_CW_EVENT_MASK, &events));
  const char name[] = "_NET_WM_PID";
  Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr));
  // Both requests were sent before either result is checked; on failure the error reply is freed
  // and the connection closed.
  if (error != nullptr || !atom) {
    std::free(error);
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<DialogWindowAttacher>(new DialogWindowAttacher(
      connection, screen.root, screen.width_in_pixels, screen.height_in_pixels, atom->atom, owner));
}

DialogWindowAttacher::DialogWindowAttacher(xcb_connection_t* connection, uint32_t root,
                                           int screen_width, int screen_height, uint32_t pid_atom,
                                           WindowId owner)
    : connection_(connection),
      root_(root),
      screen_width_(screen_width),
      screen_height_(screen_height),
      pid_atom_(pid_atom),
      owner_(owner) {}

DialogWindowAttacher::~DialogWindowAttacher() {
  xcb_disconnect(connection_);
}

int DialogWindowAttacher::Descriptor() const {
  // -1 stands for a failed connection instead of its socket.
  return xcb_connection_has_error(connection_) != 0 ? -1 : xcb_get_file_descriptor(connection_);
}

void DialogWindowAttacher::HandleEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // Errors (response type 0) are about windows that went: nothing to do.
    switch (event->response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
        // Only direct children of the root that are not override-redirect, since window managers
        // do not manage override-redirect windows.
        if (created->parent == root_ && created->override_redirect == 0) {
          // Selected before asking, so that a later _NET_WM_PID or map is not missed.
          const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(connection_, created->window, XCB_CW_EVENT_MASK, &mask);
          Consider(created->window);
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* changed = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (changed->atom == pid_atom_) Consider(changed->window);
        break;
      }
      case XCB_MAP_NOTIFY: {
        const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
        Consider(mapped->window);
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        // Forgets the placement, so a window id reused by the server is placed again.
        placed_.erase(destroyed->window);
        break;
      }
      default:
        break;
    }
    std::free(event);
  }
  // Sends the property changes, event masks and moves that Consider and Place queued without
  // waiting for replies.
  xcb_flush(connection_);
}

void DialogWindowAttacher::Consider(uint32_t window) {
  // Nothing is attached while pid_ is not positive, and the owner is never made transient for
  // itself.
  if (pid_ <= 0 || window == owner_) return;
  if (!attached_.contains(window)) {
    // Both requests go out before either reply is awaited, so the check costs one round trip.
    const xcb_get_property_cookie_t pid_cookie =
        xcb_get_property(connection_, 0, window, pid_atom_, XCB_ATOM_CARDINAL, 0, 1);
    const xcb_get_window_attributes_cookie_t kind_cookie =
        xcb_get_window_attributes(connection_, window);
    Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(connection_, pid_cookie, nullptr));
    Reply<xcb_get_window_attributes_reply_t> kind(
        xcb_get_window_attributes_reply(connection_, kind_cookie, nullptr));
    // Accepts only a 4-byte property value equal to pid_ on an input-output window; an input-only
    // window never shows.
    if (!pid || !kind || xcb_get_property_value_length(pid.operator->()) != 4 ||
        *static_cast<const uint32_t*>(xcb_get_property_value(pid.operator->())) !=
            static_cast<uint32_t>(pid_) ||
        kind->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      return;
    }
    // Set before the window maps where we are in time, so that a window manager places it as
    // the owner's from the start.
    const auto owner = static_cast<uint32_t>(owner_);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR,
                        XCB_ATOM_WINDOW, 32, 1, &owner);
    // Recorded so later property or map events go straight to Place without reading the pid again.
    attached_.insert(window);
  }
  Place(window);
}

void DialogWindowAttacher::Place(uint32_t window) {
  // Each window is moved at most once, so later map or property events leave its position alone.
  if (placed_.contains(window)) return;
  const auto owner = static_cast<uint32_t>(owner_);
  const xcb_get_window_attributes_cookie_t state_cookie =
      xcb_get_window_attributes(connection_, window);
  const xcb_get_geometry_cookie_t size_cookie = xcb_get_geometry(connection_, window);
  // The owner's size comes from its geometry and its origin from a translation to root
  // coordinates, since geometry x and y are relative to the parent.
  const xcb_get_geometry_cookie_t owner_size_cookie = xcb_get_geometry(connection_, owner);
  const xcb_translate_coordinates_cookie_t owner_at_cookie =
      xcb_translate_coordinates(connection_, owner, root_, 0, 0);
  Reply<xcb_get_window_attributes_reply_t> state(
      xcb_get_window_attributes_reply(connection_, state_cookie, nullptr));
  Reply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(connection_, size_cookie, nullptr));
  Reply<xcb_get_geometry_reply_t> owner_size(
      xcb_get_geometry_reply(connection_, owner_size_cookie, nullptr));
  Reply<xcb_translate_coordinates_reply_t> owner_at(
      xcb_translate_coordinates_reply(connection_, owner_at_cookie, nullptr));
  // Placed once it shows: the program sets its own position as it maps the window.
  if (!state || state->map_state == XCB_MAP_STATE_UNMAPPED || !size || !owner_size || !owner_at) {
    return;
  }
  const int32_t position[2] = {
      CentredOver(owner_at->dst_x, owner_size->width, size->width, screen_width_),
      CentredOver(owner_at->dst_y, owner_size->height, size->height, screen_height_)};
  xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
  // Marked only after a move is sent, so an unmapped window or a failed query is retried on the
  // next event.
  placed_.insert(window);
}

}  // namespace platform::ui
