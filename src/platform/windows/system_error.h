// The system's error codes as the errno values that the rest of the tool speaks.
#pragma once

namespace tazmel {

int errnoOf(unsigned long systemError);

}  // namespace tazmel
