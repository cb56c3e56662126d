#!/usr/bin/env bash
# Tests vesk-render-slurm on a real Slurm cluster that it makes on this one
# machine and tears down whatever happens: one munged, one slurmctld and three
# slurmd (node1..3, two CPUs each), every file in one temporary folder, ports
# of their own. Each slurmd runs in a network namespace of its own, with its
# own address on a bridge of the test's (entered with nsenter --net: ip netns
# exec remounts /sys, and slurmd then finds no cgroups); where namespaces
# cannot be made, or with --ports, the three share this host on ports of
# their own. Then:
#   an array of six tasks spread over the three nodes (jobcomp/filetxt says
#     where each ran) and its merge: the same bytes as one run;
#   a task that fails: reported, the merge left pending (never satisfied),
#     only its range resubmitted by --resume, the merge pointed at it, the
#     partials written before untouched, the same bytes;
#   a node set down under running tasks of an array submitted --no-requeue:
#     the same, for the ranges that node held.
# Needs root (slurmd starts jobs as their user). Exits non-zero if a check
# failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

net=netns
[ "${1:-}" = --ports ] && net=ports

if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null && exec sudo -n "$0" "$@"
    echo "test-slurm: needs root, to start slurmd (no sudo without a password here)" >&2
    exit 1
fi
for c in munged slurmctld slurmd sbatch squeue scontrol scancel sinfo; do
    command -v "$c" >/dev/null || { echo "test-slurm: $c not found (scripts/setup-deps.sh test installs slurm-wlm and munge)" >&2; exit 1; }
done

[ -f build/native/build.ninja ] || cmake --preset native >/dev/null || exit 1
cmake --build --preset native --target vesk-render >/dev/null || { echo "test-slurm: the build failed" >&2; exit 1; }
bin=$root/build/native/tools/vesk-render
tool=$root/build/native/tools/vesk-render-slurm

tmp=$(mktemp -d /tmp/vesk-slurm.XXXXXX) || exit 1
# munged wants its socket's folder, and what leads to it, open to all.
chmod 755 "$tmp"
tag=$(printf '%04x' $((RANDOM % 65536)))
namespaces=() links=() daemons=()
munged_pid=

teardown() {
    trap - EXIT INT TERM
    set +e
    if [ -n "${ctld_pid:-}" ]; then
        scancel --full --quiet --partition=test --user=root 2>/dev/null
        scontrol shutdown >/dev/null 2>&1
    fi
    local pid _
    for _ in $(seq 100); do
        local alive=
        for pid in "${daemons[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ -z "$alive" ] && break
        sleep 0.1
    done
    for pid in "${daemons[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    # What the cluster started: the processes in the nodes' namespaces, and
    # any that works in, or runs from, the test's folder.
    local victims=()
    for ns in "${namespaces[@]}"; do victims+=($(ip netns pids "$ns" 2>/dev/null)); done
    for pid in /proc/[0-9]*; do
        pid=${pid#/proc/}
        [ "$pid" = $$ ] && continue
        case "$(readlink "/proc/$pid/cwd" 2>/dev/null)" in "$tmp" | "$tmp"/*) victims+=("$pid") ;; esac
        { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF "$tmp/" && victims+=("$pid")
    done
    [ ${#victims[@]} -gt 0 ] && kill -KILL "${victims[@]}" 2>/dev/null
    if [ -n "$munged_pid" ]; then
        kill "$munged_pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$munged_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$munged_pid" 2>/dev/null
    fi
    for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
    for link in "${links[@]}"; do ip link del "$link" 2>/dev/null; done
    rm -rf "$tmp"
}
trap teardown EXIT
trap 'exit 130' INT TERM

failed=0
ok() { echo "test-slurm: ok: $*"; }
fail() { echo "test-slurm: FAILED: $*" >&2; failed=$((failed + 1)); }
# Fatal: the cluster itself does not work.
fatal() {
    echo "test-slurm: FAILED: $*" >&2
    for f in "$tmp"/log/*; do [ -f "$f" ] && { echo "--- ${f#"$tmp"/}"; tail -5 "$f"; } >&2; done
    exit 1
}
free_port() {
    local p
    for _ in $(seq 50); do
        p=$((20000 + RANDOM % 30000))
        [ -z "$(ss -Htan "sport = :$p" 2>/dev/null)" ] && { echo $p; return 0; }
    done
    return 1
}

# --- the network ----------------------------------------------------------
host=$(hostname)
if [ $net = netns ]; then
    # A /24 of 10.x.y no interface here is on.
    for _ in $(seq 20); do
        prefix=10.$((200 + RANDOM % 50)).$((RANDOM % 250))
        ip -o -4 addr | grep -qF " $prefix." || break
    done
    bridge=vskb$tag
    # A namespace can be added yet not entered (in a chroot, ip netns cannot
    # make its mount private and says so, then every ip -n fails): probe one
    # all the way before building on it.
    probe=vesk-$tag-probe
    usable=
    ip netns add "$probe" 2>/dev/null && ip -n "$probe" link set lo up 2>/dev/null && usable=1
    ip netns del "$probe" 2>/dev/null
    if [ -n "$usable" ] && ip link add "$bridge" type bridge 2>/dev/null; then
        links+=("$bridge")
        ip addr add "$prefix.1/24" dev "$bridge" && ip link set "$bridge" up || fatal "the bridge $bridge would not come up"
        for k in 1 2 3; do
            ns=vesk-$tag-node$k
            ip netns add "$ns" || fatal "no network namespace $ns"
            namespaces+=("$ns")
            ip link add "vskh$tag$k" type veth peer name "vskn$tag$k" || fatal "no veth pair for node$k"
            links+=("vskh$tag$k")
            ip link set "vskh$tag$k" master "$bridge" up &&
                ip link set "vskn$tag$k" netns "$ns" &&
                ip -n "$ns" addr add "$prefix.1$k/24" dev "vskn$tag$k" &&
                ip -n "$ns" link set "vskn$tag$k" up &&
                ip -n "$ns" link set lo up || fatal "node$k's network would not come up"
        done
        ctld_addr=$prefix.1
        node_lines="NodeName=node[1-3] NodeAddr=$prefix.[11-13] CPUs=2 State=UNKNOWN"
        slurmd_port=$(free_port)
    else
        echo "test-slurm: no network namespaces here: the three nodes share this host on ports of their own"
        net=ports
    fi
fi
if [ $net = ports ]; then
    ctld_addr=127.0.0.1
    p=$(free_port) || fatal "no free port"
    node_lines=
    for k in 1 2 3; do
        node_lines+="NodeName=node$k NodeHostname=$host NodeAddr=127.0.0.1 Port=$((p + k - 1)) CPUs=2 State=UNKNOWN"$'\n'
    done
    slurmd_port=$p
fi
ctld_port=$(free_port) || fatal "no free port"

# --- munge and Slurm ------------------------------------------------------
mkdir -p "$tmp/munge/etc" "$tmp/munge/run" "$tmp/log" "$tmp/ctld" "$tmp/spool/node1" "$tmp/spool/node2" "$tmp/spool/node3" "$tmp/work"
chmod 700 "$tmp/munge/etc"
chmod 755 "$tmp/munge/run"
head -c 1024 /dev/urandom >"$tmp/munge/etc/munge.key"
chmod 400 "$tmp/munge/etc/munge.key"
socket=$tmp/munge/run/munge.socket
munged --socket="$socket" --key-file="$tmp/munge/etc/munge.key" --pid-file="$tmp/munge/run/munged.pid" \
    --log-file="$tmp/log/munged.log" --seed-file="$tmp/munge/etc/munged.seed" --force ||
    fatal "munged did not start"
munged_pid=$(cat "$tmp/munge/run/munged.pid")

conf=$tmp/slurm.conf
cat >"$conf" <<EOF
ClusterName=vesktest
SlurmctldHost=$host($ctld_addr)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$tmp/ctld
SlurmdSpoolDir=$tmp/spool/%n
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/spool/%n/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$tmp/jobcomp.txt
MailProg=/bin/true
ReturnToService=2
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
$node_lines
PartitionName=test Nodes=node[1-3] Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$conf

start=$SECONDS
slurmctld -D -f "$conf" >"$tmp/log/slurmctld.out" 2>&1 &
ctld_pid=$!
daemons+=("$ctld_pid")
for k in 1 2 3; do
    if [ $net = netns ]; then
        nsenter --net="/run/netns/vesk-$tag-node$k" slurmd -D -f "$conf" -N "node$k" >"$tmp/log/slurmd-node$k.out" 2>&1 &
    else
        slurmd -D -f "$conf" -N "node$k" >"$tmp/log/slurmd-node$k.out" 2>&1 &
    fi
    daemons+=($!)
done
idle=
for _ in $(seq 300); do
    idle=$(sinfo -h -N -t idle -o %N 2>/dev/null | sort -u | tr '\n' ' ')
    [ "$idle" = "node1 node2 node3 " ] && break
    for pid in "${daemons[@]}"; do kill -0 "$pid" 2>/dev/null || fatal "a daemon of the cluster died at start"; done
    sleep 0.1
done
[ "$idle" = "node1 node2 node3 " ] || fatal "the three nodes were not idle after 30 s (idle: $idle)"
ok "a cluster of three nodes ($net) up in $((SECONDS - start)) s"

# --- the renders ----------------------------------------------------------
passes=12 tasks=6 seed=7
# One run of the same passes, to compare with.
(cd "$tmp/work" && "$bin" --mode parallel --seed $seed --passes $passes --quiet \
    --output one.png --average one.exr --partial one.sum >/dev/null) || fatal "the one run failed"
same_as_one_run() { # DIR WHAT
    local f bad=
    for f in png exr sum; do cmp -s "$1/vesk.$f" "$tmp/work/one.$f" || bad+=" vesk.$f"; done
    [ -z "$bad" ] && ok "$2: the same bytes as one run (PNG, EXR, partial)" || fail "$2: differs from one run:$bad"
}
# The jobcomp records of array job ID: "INDEX STATE NODE" lines.
records() {
    python3 - "$tmp/jobcomp.txt" "$1" <<'EOF'
import re, sys
for line in open(sys.argv[1]):
    f = dict(re.findall(r'(\w+)=(\S*)', line))
    if f.get('ArrayJobId') == sys.argv[2]:
        print(f.get('ArrayTaskId'), f.get('JobState'), f.get('NodeList'))
EOF
}
plan_value() { sed -n "s/^$2=//p" "$1/vesk-render-slurm.plan"; }
# Inode and modification time of each partial, to see them untouched.
stamps() { stat -c '%n %i %Y.%y' "$1"/parts/part-*.sum 2>/dev/null; }

# The faults are a wrapper of vesk-render: a range that starts at pass K
# fails while $tmp/fail-K is there, and every range waits while $tmp/hold is.
wrapper=$tmp/vesk-render-faulty
cat >"$wrapper" <<EOF
#!/bin/bash
first=1
prev=
for a; do [ "\$prev" = --first-pass ] && first=\$a; prev=\$a; done
[ -e "$tmp/fail-\$first" ] && { echo "planted failure at pass \$first" >&2; exit 3; }
for _ in \$(seq 600); do [ -e "$tmp/hold" ] || break; sleep 0.1; done
exec "$bin" "\$@"
EOF
chmod 755 "$wrapper"

echo "=== bad input"
mkdir -p "$tmp/taken" && touch "$tmp/taken/vesk-render-slurm.plan"
while IFS='|' read -r args message; do
    read -r -a argv <<<"$args"
    out=$("$tool" "${argv[@]}" 2>&1)
    code=$?
    if [ $code -eq 2 ] && [ "$out" = "vesk-render-slurm: $message" ]; then ok "refused: $args"
    else fail "$args: exit $code, '$out'"; fi
done <<EOF
--passes 0 x|--passes must be a whole number from 1 to 16777216, not '0'
--passes 4 --tasks 5 x|--tasks must be a whole number from 1 to 4, not '5'
--seed 18446744073709551616 x|--seed must be a whole number from 0 to 2^64-1, not '18446744073709551616'
--partition a;touch x|--partition must be a partition's name, not 'a;touch'
--time 1h x|--time must be a limit such as 30, 2:00:00 or 1-12, not '1h'
--estimator bidir x|--estimator must be light or path, not 'bidir'
--vesk-render /nonexistent x|--vesk-render: /nonexistent is not a program
--passes 4 --passes 4 x|--passes is given twice
--resume --passes 4 $tmp/taken|--passes is the render's own, not --resume's
--status $tmp/nowhere|no folder $tmp/nowhere
--vesk-render $bin $tmp/taken|$tmp/taken already holds a render: vesk-render-slurm --resume $tmp/taken, or another folder
EOF
[ ! -e x ] && [ ! -e "$tmp/taken/parts" ] && ok "nothing made for bad input" || fail "bad input made files"

echo "=== an array over three nodes, and its merge"
# A folder whose name no shell command line could carry as it is.
dir="$tmp/run 1 '%j' \$(touch $tmp/spliced)"
start=$SECONDS
if out=$("$tool" --passes $passes --tasks $tasks --seed $seed --partition test --cpus-per-task 1 \
        --vesk-render "$bin" --wait "$dir" 2>&1); then
    ok "rendered and merged in $((SECONDS - start)) s"
else
    fail "vesk-render-slurm --wait exited with $?: $out"
fi
grep -q "follow them: squeue -j" <<<"$out" && ok "it names the jobs and how to follow them" || fail "no job ids or how to follow them in: $out"
same_as_one_run "$dir" "the merged render"
array=$(plan_value "$dir" arrays)
rec=$(records "$array")
expect_done=$(for i in $(seq 0 $((tasks - 1))); do echo "$i COMPLETED"; done)
[ "$(awk '{ print $1, $2 }' <<<"$rec" | sort -n)" = "$expect_done" ] &&
    ok "every task COMPLETED, once" || fail "the tasks' records: $rec"
nodes=$(awk '{ print $3 }' <<<"$rec" | sort -u | tr '\n' ' ')
[ "$nodes" = "node1 node2 node3 " ] && ok "the tasks ran on node1, node2 and node3" || fail "the tasks ran on: $nodes"
[ ! -e "$tmp/spliced" ] && ok "the folder's name was never run as a command" || fail "the folder's name was run"
# Each task's summary line: one thread for the one CPU it asked.
threads=$(cat "$dir"/logs/task-*.out | grep -c '^vesk-render: 2 parallel passes .* 1 thread)')
[ "$threads" = $tasks ] && ok "every task rendered on one thread" || fail "$threads of $tasks tasks on one thread: $(cat "$dir"/logs/task-*.out)"
status=$("$tool" --status "$dir")
grep -q "tasks done: $tasks of $tasks" <<<"$status" && grep -q "merged: " <<<"$status" &&
    ok "--status: every task done, merged" || fail "--status says: $status"

echo "=== a task that fails ($((SECONDS - start)) s since the first render)"
dir=$tmp/run2
# Task 2 of six over twelve passes renders passes 5 and 6.
touch "$tmp/fail-5"
"$tool" --passes $passes --tasks $tasks --seed $seed --vesk-render "$wrapper" --wait "$dir" >"$tmp/out2" 2>&1
code=$?
[ $code -eq 1 ] && ok "--wait exits 1" || fail "--wait exited with $code"
grep -q "task 2 (passes 5..6) failed: FAILED" "$tmp/out2" && ok "the failed task is named, with its passes" ||
    fail "no report of task 2's failure in: $(cat "$tmp/out2")"
grep -q "DependencyNeverSatisfied" "$tmp/out2" && ok "the merge is reported as waiting on what failed" ||
    fail "the merge's state is not reported: $(cat "$tmp/out2")"
merge=$(plan_value "$dir" merge)
[ "$(squeue -h -j "$merge" -o '%T %r' 2>/dev/null)" = "PENDING DependencyNeverSatisfied" ] &&
    ok "the merge is still pending, never satisfied" || fail "the merge: $(squeue -h -j "$merge" -o '%T %r' 2>&1)"
[ ! -e "$dir/vesk.png" ] && ok "no picture from an unfinished render" || fail "a picture despite the failure"
before=$(stamps "$dir")
[ "$(wc -l <<<"$before")" = 5 ] && ok "five partials written" || fail "partials: $before"
rm -f "$tmp/fail-5"
sleep 1.1 # a rewritten partial would show a later time
"$tool" --resume --wait "$dir" >"$tmp/out2b" 2>&1 && ok "--resume --wait finished the render" ||
    fail "--resume --wait exited with $?: $(cat "$tmp/out2b")"
new=$(plan_value "$dir" arrays)
new=${new##* }
[ "$(records "$new" | awk '{ print $1, $2 }')" = "2 COMPLETED" ] && ok "only task 2 was resubmitted" ||
    fail "the resubmitted array $new: $(records "$new")"
grep -q "merge $merge now waits on job $new" "$tmp/out2b" && [ "$(plan_value "$dir" merge)" = "$merge" ] &&
    ok "the waiting merge was pointed at it" || fail "the merge was not pointed at the new task: $(cat "$tmp/out2b")"
after=$(stamps "$dir" | grep -v '/part-2.sum ')
[ "$before" = "$after" ] && ok "the partials written before are untouched" || fail "partials changed: $before / $after"
same_as_one_run "$dir" "after the resubmission"
"$tool" --resume "$dir" >/dev/null 2>&1 && ok "--resume of a finished render does nothing" || fail "--resume of a finished render failed"

echo "=== a node set down under its tasks ($((SECONDS - start)) s since the first render)"
dir=$tmp/run3
touch "$tmp/hold"
"$tool" --passes $passes --tasks $tasks --seed $seed --vesk-render "$wrapper" --no-requeue "$dir" >"$tmp/out3" 2>&1 ||
    fail "submitting exited with $?: $(cat "$tmp/out3")"
array=$(plan_value "$dir" arrays)
running=
for _ in $(seq 300); do
    running=$(squeue -h -r -j "$array" -t running -o %K 2>/dev/null | wc -l)
    [ "$running" = $tasks ] && break
    sleep 0.1
done
[ "$running" = $tasks ] || fatal "the six tasks were not all running after 30 s ($running)"
on_node2=$(squeue -h -r -j "$array" -t running -w node2 -o %K | sort -n | tr '\n' ' ')
scontrol update nodename=node2 state=down reason=vesk-test || fail "node2 could not be set down"
rm -f "$tmp/hold"
"$tool" --status --wait "$dir" >"$tmp/out3b" 2>&1
code=$?
[ $code -eq 1 ] && ok "--status --wait exits 1" || fail "--status --wait exited with $code: $(cat "$tmp/out3b")"
for i in $on_node2; do
    grep -q "task $i (passes .*) failed: NODE_FAIL" "$tmp/out3b" && ok "task $i, on node2, is reported NODE_FAIL" ||
        fail "task $i on node2 is not reported: $(cat "$tmp/out3b")"
done
# Back in service by itself (ReturnToService=2) once it answers, or resumed.
case $(sinfo -h -n node2 -o %T) in
    down* | drain*) scontrol update nodename=node2 state=resume || fail "node2 could not be resumed" ;;
esac
before=$(stamps "$dir")
sleep 1.1
"$tool" --resume --wait "$dir" >"$tmp/out3c" 2>&1 && ok "--resume --wait finished the render" ||
    fail "--resume --wait exited with $?: $(cat "$tmp/out3c")"
new=$(plan_value "$dir" arrays)
new=${new##* }
resubmitted=$(records "$new" | awk '{ print $1 }' | sort -n | tr '\n' ' ')
[ "$resubmitted" = "$on_node2" ] && ok "only the ranges of node2's tasks ($on_node2) were resubmitted" ||
    fail "resubmitted: '$resubmitted', node2 had '$on_node2'"
after=$(stamps "$dir")
for i in $on_node2; do after=$(grep -v "/part-$i.sum " <<<"$after"); done
[ "$before" = "$after" ] && ok "the partials written before are untouched" || fail "partials changed: $before / $after"
same_as_one_run "$dir" "after the node's failure"

echo "test-slurm: the renders took $((SECONDS - start)) s"
echo
if [ $failed -gt 0 ]; then
    echo "test-slurm: $failed checks failed"
    exit 1
fi
echo "test-slurm: every check passed"
