#pragma once

/// The words of the notice shown while progress is not being saved.
inline constexpr const char* kSaveNoticeText = "Progress is not being saved";

/// Shows the small notice "saveNotice" above every screen while the store cannot write the
/// save (a full disk, a read-only or locked save), and takes it away once it writes again.
/// Called once at launch.
void watchSaving();
