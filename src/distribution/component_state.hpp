#pragma once
// The report on a missing tool of an official toolchain needs the state of
// that toolchain's components, which only this layer can read. It hands the
// toolchain layer a reader at start-up; registering loads nothing, the
// manifest is read only when such a report is made.

namespace morvel::dist {

void register_component_state_reader();

}  // namespace morvel::dist
