#!/usr/bin/env bash
# Fails when a file under src/ includes a folder of a higher layer (see src/README.md).
set -euo pipefail
cd "$(dirname "$0")/../src"
rank() {
  case $1 in
    base) echo 1 ;; platform) echo 2 ;; core) echo 3 ;; sources) echo 4 ;;
    errreport | accounts | providers) echo 5 ;; refresh) echo 6 ;; windows | notify) echo 7 ;;
    app) echo 8 ;; *) echo 0 ;;
  esac
}
status=0
for folder in */; do
  folder=${folder%/}
  own=$(rank "$folder")
  if [[ $own == 0 ]]; then echo "src/$folder has no layer in src/README.md"; status=1; continue; fi
  while IFS=: read -r file line used; do
    if (($(rank "$used") > own)); then
      echo "$file:$line includes $used/, a higher layer than $folder/"
      status=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/' "$folder" | sed -E 's/#include "([a-z_]+)\//\1/')
done
exit $status
