// A small command that runs Starlark files with the Go implementation from Debian's
// golang-starlark-dev, for the side-by-side benchmark (compare_go.sh). Recursion, global
// reassignment and top-level statements are allowed, as in the recipe dialect.
//
// usage: starlark-go [-n RUNS] FILE
// Prints the seconds one run took on average (parse and execution, in this process).
package main

import (
	"flag"
	"fmt"
	"os"
	"time"

	"go.starlark.net/resolve"
	"go.starlark.net/starlark"
)

func main() {
	runs := flag.Int("n", 1, "number of runs")
	flag.Parse()
	resolve.AllowRecursion = true
	resolve.AllowGlobalReassign = true
	src, err := os.ReadFile(flag.Arg(0))
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	start := time.Now()
	for i := 0; i < *runs; i++ {
		thread := &starlark.Thread{Name: "bench"}
		if _, err := starlark.ExecFile(thread, flag.Arg(0), src, nil); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
	}
	fmt.Printf("%.9f\n", time.Since(start).Seconds()/float64(*runs))
}
