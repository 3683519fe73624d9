#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test in a mount namespace with a /dev/shm of its own where the system
# allows it (root, or unprivileged user namespaces), so that the JACK servers it
# starts and kills use a registry that ends with it; elsewhere it runs as it is.
set -euo pipefail
if unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private bash -c \
    'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' private-shm "$@"
fi
exec "$@"
