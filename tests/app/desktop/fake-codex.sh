#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A stand-in for `codex app-server`: answers the rate-limit request with the used percentage found in the file
# $TOKAVANE_FAKE_CODEX_PERCENT (42 when the file is missing), then waits for its input to close, as codex does.
while IFS= read -r line; do
    case "$line" in
    *'"id":0'*) printf '%s\n' '{"id":0,"result":{"userAgent":"fake","platformFamily":"unix","platformOs":"linux"}}' ;;
    *'"id":2'*)
        percent=$(cat "${TOKAVANE_FAKE_CODEX_PERCENT:-/nonexistent}" 2>/dev/null || echo 42)
        printf '{"id":2,"result":{"rateLimits":{"limitId":"codex","primary":{"usedPercent":%s,"windowDurationMins":300,"resetsAt":1797614807},"secondary":null,"planType":"plus"}}}\n' "$percent"
        ;;
    esac
done
