"""How the source checks (check_host.py, check_public.py, check_families.py, check_records.py)
end: each problem on a line of its own and exit status 1, or the summary of a clean tree and 0."""


def report(problems, summary):
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print(summary)
    return 0
