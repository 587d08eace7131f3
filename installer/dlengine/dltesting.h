// Seams for the engine's tests only; the shipped values are the constants in dlpart.h.
#ifndef HOIST_INSTALLER_DLENGINE_DLTESTING_H
#define HOIST_INSTALLER_DLENGINE_DLTESTING_H

// Sets the low-speed time of the range workers in seconds (DLPART_LOW_SPEED_TIME_S when 0 or
// never called), so a stall test ends in a second instead of twenty.
void dltesting_set_low_speed_time(long seconds);

// Sets the first wait of the growing back-off in milliseconds (DLRETRY_FIRST_WAIT_MS when 0 or
// never called), so tests of broken connections do not wait seconds. A server's Retry-After is
// honoured as it stands.
void dltesting_set_first_wait(long ms);

#endif
