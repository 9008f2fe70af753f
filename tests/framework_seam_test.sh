#!/usr/bin/env bash
# The framework knows nothing of the product it serves: no product header, resource or folder.
# Usage: framework_seam_test.sh SOURCE_DIR
set -euo pipefail

if grep -rnE 'MQF9D|BinaryData|mqf-9d' "$1/framework"; then
    echo "The framework names the product (above): hand it what it needs instead."
    exit 1
fi
