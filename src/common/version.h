#pragma once

// The client's version, fixed at build time. Journals, plug-in metadata, exclude-list directives and
// the about texts all compare against these values.
#define MERRIXDESK_VERSION_MAJOR 33
#define MERRIXDESK_VERSION_MINOR 0
#define MERRIXDESK_VERSION_PATCH 7
#define MERRIXDESK_VERSION "33.0.7"
#define MERRIXDESK_VERSION_SUFFIX "stable"
#define MERRIXDESK_VERSION_FULL MERRIXDESK_VERSION MERRIXDESK_VERSION_SUFFIX
