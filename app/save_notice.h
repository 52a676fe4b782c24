#pragma once

namespace engine {
class Node;
}

/// The words of the notice shown while progress is not being saved.
inline constexpr const char* kSaveNoticeText = "Progress is not being saved";

/// Shows the small notice "saveNotice" above every screen while the store cannot write the
/// save (a full disk, a read-only or locked save), and takes it away once it writes again.
/// Called once at launch.
void watchSaving();

/// The words before the path in the notice of a save set aside.
inline constexpr const char* kSetAsideText = "An unreadable save was set aside as ";

/// Once a run, when the save could not be read and was moved aside at the launch: adds the
/// notice "setAsideNotice" naming where to screen, for a while.
void tellSetAside(engine::Node* screen);
