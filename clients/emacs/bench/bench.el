;;; bench.el --- Requests per second and parse cost of the Emacs client  -*- lexical-binding: t; -*-

;;; Commentary:

;; emacs --batch -Q -l clients/emacs/bench/bench.el [COUNT]
;;
;; One run of each measurement, on the engine named by $TRELVANE_ENGINE, else the release
;; build of this tree:
;; - pings per second through the client beside a bare loop (a process whose filter only
;;   counts line feeds, fed ready-made request lines, waited on by name, which returns as
;;   soon as output comes), one at a time and pipelined, a fresh engine for each;
;; - the time of `trelvane-decode' beside plain `json-parse-string' on answers that the
;;   latter reads, up to the 32 MiB one, and the exact reader on answers it cannot read;
;; - the time of `trelvane-encode' on 10,000 doubles uniform on [0, 1), each alone, and,
;;   when $TRELVANE_BENCH_BASELINE names another trelvane.el (an earlier version, e.g.
;;   from `git show REV:clients/emacs/trelvane.el'), the same with that one's encoder,
;;   compiled and loaded under other names, in the same run.

;;; Code:

;; Measured as users run it: compiled (into a temporary folder; nothing is left behind).
(let* ((dir (make-temp-file "trelvane-bench-" t))
       (copy (expand-file-name "trelvane.el" dir)))
  (copy-file (expand-file-name "../trelvane.el" (file-name-directory load-file-name)) copy)
  (require 'bytecomp)
  (let ((inhibit-message t))
    (byte-compile-file copy))
  (load (concat copy "c") nil t)
  (delete-directory dir t))

(defconst bench-engine
  (let ((root (expand-file-name "../../.." (file-name-directory load-file-name)))
        (given (getenv "TRELVANE_ENGINE")))
    (expand-file-name (if (and given (> (length given) 0))
                          given
                        "build/release/engine/trelvane-engine")
                      root))
  "The engine measured.")

(defconst bench-count (string-to-number (or (car command-line-args-left) "20000"))
  "How many pings each rate measurement sends.")

(defun bench-seconds (function)
  "Run FUNCTION once after a garbage collection; return the seconds it took."
  (garbage-collect)
  (let ((start (float-time)))
    (funcall function)
    (- (float-time) start)))

;;;; Pings per second

(defun bench-request-line (i)
  "The request line of ping number I."
  (format "{\"id\":%d,\"cmd\":\"ping\",\"args\":{\"echo\":%d}}\n" i i))

(defun bench-bare (pipelined)
  "Seconds for `bench-count' pings through a bare process filter; PIPELINED or one by one."
  (let* ((answered 0)
         (process (make-process :name "bare" :command (list bench-engine)
                                :connection-type 'pipe :coding 'utf-8-unix :noquery t
                                :filter (lambda (_ chunk)
                                          (let ((start 0))
                                            (while (setq start (string-search "\n" chunk start))
                                              (setq answered (1+ answered) start (1+ start))))))))
    (prog1
        (bench-seconds
         (lambda ()
           (if pipelined
               (let ((i 0))
                 (while (< i bench-count)
                   ;; 256 lines a write, as a loop that only writes and counts would.
                   (let ((lines nil))
                     (dotimes (_ (min 256 (- bench-count i)))
                       (push (bench-request-line i) lines)
                       (setq i (1+ i)))
                     (process-send-string process (apply #'concat (nreverse lines)))))
                 (while (< answered bench-count) (accept-process-output process 1)))
             (dotimes (i bench-count)
               (process-send-string process (bench-request-line i))
               (while (<= answered i) (accept-process-output process 1))))))
      (delete-process process))))

(defun bench-client (pipelined)
  "Seconds for `bench-count' pings through the client; PIPELINED or one by one."
  (let ((engine (trelvane-start :program bench-engine)))
    (unwind-protect
        (bench-seconds
         (lambda ()
           (if pipelined
               (let ((answered 0))
                 (dotimes (i bench-count)
                   (trelvane-request engine "ping" `(("echo" . ,i))
                                     (lambda (_ error)
                                       (when error (error "Ping failed: %S" error))
                                       (setq answered (1+ answered)))))
                 (while (< answered bench-count) (accept-process-output nil 1)))
             (dotimes (i bench-count)
               (trelvane-request-sync engine "ping" `(("echo" . ,i)))))))
      (trelvane-close engine))))

(defun bench-rates ()
  "Print the pings per second of the client and of the bare loop."
  (message "| traffic | pings | client pings/s | bare loop pings/s | client time / bare time |")
  (message "|---|---|---|---|---|")
  (dolist (pipelined '(nil t))
    (let ((client (bench-client pipelined))
          (bare (bench-bare pipelined)))
      (message "| %s | %d | %.0f | %.0f | %.2f |"
               (if pipelined "pipelined" "one at a time") bench-count
               (/ bench-count client) (/ bench-count bare) (/ client bare)))))

;;;; Parse cost

(defun bench-answers ()
  "Answers that `json-parse-string' reads, as (NAME . TEXT)."
  (let ((numbers (mapconcat (lambda (i) (format "%d,%s" (* i 7919) (number-to-string (/ i 7.0))))
                            (number-sequence 1 50000) ","))
        (strings (mapconcat (lambda (i) (format "\"entr\u00e9e %d \\\"q\\\"\\n\"" i))
                            (number-sequence 1 50000) ","))
        (objects (mapconcat (lambda (i) (format "{\"id\":%d,\"ok\":true,\"n\":null,\"v\":[%d,1.5]}" i i))
                            (number-sequence 1 20000) ",")))
    (list (cons "a small result" "{\"echo\":[1,\"x\",1.5,null,false]}")
          (cons "numbers (~1 MiB)" (concat "[" numbers "]"))
          (cons "strings (~1.3 MiB)" (concat "[" strings "]"))
          (cons "objects (~0.9 MiB)" (concat "[" objects "]"))
          (cons "one 32 MiB string" (concat "{\"echo\":\"" (make-string (ash 16 20) ?\u00e9) "\"}")))))

(defun bench-parse-seconds (function text)
  "Seconds per call of FUNCTION on TEXT, over enough calls to take a while."
  (let ((runs (max 1 (/ 4000000 (max 1 (string-bytes text))))))
    (/ (bench-seconds (lambda () (dotimes (_ runs) (funcall function text)))) runs)))

(defun bench-parse ()
  "Print the parse cost of `trelvane-decode' beside `json-parse-string'."
  (let ((native (lambda (text)
                  (json-parse-string text :object-type 'hash-table
                                     :null-object :null :false-object :false))))
    (message "\n| answer | bytes | json-parse-string | trelvane-decode | ratio |")
    (message "|---|---|---|---|---|")
    (dolist (answer (bench-answers))
      (let ((plain (bench-parse-seconds native (cdr answer)))
            (client (bench-parse-seconds #'trelvane-decode (cdr answer))))
        (message "| %s | %d | %.3g ms | %.3g ms | %.2f |" (car answer) (string-bytes (cdr answer))
                 (* 1000 plain) (* 1000 client) (/ client plain))))
    ;; Integers beyond 2^63-1: the native reader refuses them, the exact reader takes over.
    ;; Beside it, the native reader on the same text with those integers made small.
    (message "\n| answer with integers beyond 2^63-1 | bytes | json-parse-string, integers made small | trelvane-decode | ratio |")
    (message "|---|---|---|---|---|")
    (dolist (share '(1 100))
      (let* ((items (mapcar (lambda (i) (if (zerop (% i share)) "18446744073709551615" (number-to-string i)))
                            (number-sequence 1 50000)))
             (text (concat "[" (mapconcat #'identity items ",") "]"))
             (small (string-replace "18446744073709551615" "18446744073709551" text))
             (plain (bench-parse-seconds native small))
             (client (bench-parse-seconds #'trelvane-decode text)))
        (message "| 50,000 integers, 1 in %d beyond | %d | %.3g ms | %.3g ms | %.1f |"
                 share (string-bytes text) (* 1000 plain) (* 1000 client) (/ client plain))))))

;;;; Encoding floats

(defun bench-load-baseline (file)
  "Compile FILE, another trelvane.el, with its names made trelvane-baseline-; load it."
  (let* ((dir (make-temp-file "trelvane-bench-" t))
         (copy (expand-file-name "trelvane-baseline.el" dir)))
    (with-temp-file copy
      (insert-file-contents file)
      (goto-char (point-min))
      (while (search-forward "trelvane-" nil t) (replace-match "trelvane-baseline-" t t)))
    (let ((inhibit-message t)) (byte-compile-file copy))
    (load (concat copy "c") nil t)
    (delete-directory dir t)))

(defun bench-encode ()
  "Print the time of encoding 10,000 uniform doubles, beside the baseline's when given."
  (random "bench floats")
  (let* ((doubles (mapcar (lambda (_) (ldexp (float (random (ash 1 53))) -53))
                          (make-list 10000 nil)))
         (baseline (getenv "TRELVANE_BENCH_BASELINE"))
         (encoder (and baseline (> (length baseline) 0)
                       (progn (bench-load-baseline baseline) 'trelvane-baseline-encode))))
    (message "\n| encoding | doubles | trelvane-encode | baseline | ratio |")
    (message "|---|---|---|---|---|")
    ;; Three rounds, the two encoders taking turns so that both see the same machine; the
    ;; least time of each.
    (let ((client nil) (old nil))
      (dotimes (_ 3)
        (let ((time (bench-seconds (lambda () (mapc #'trelvane-encode doubles)))))
          (setq client (min time (or client time))))
        (when encoder
          (let ((time (bench-seconds (lambda () (mapc encoder doubles)))))
            (setq old (min time (or old time))))))
      (message "| uniform on [0, 1), each alone | %d | %.1f ms | %s | %s |" (length doubles)
               (* 1000 client)
               (if old (format "%.1f ms" (* 1000 old)) "not given")
               (if old (format "%.2f" (/ client old)) "")))))

(message "Emacs %s, engine %s, %d pings per rate\n" emacs-version bench-engine bench-count)
(bench-rates)
(bench-parse)
(bench-encode)
(setq command-line-args-left nil)

;;; bench.el ends here
