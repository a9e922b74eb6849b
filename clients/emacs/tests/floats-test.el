;;; floats-test.el --- Every float the client sends reaches the engine as itself  -*- lexical-binding: t; -*-

;;; Commentary:

;; The engine reads float texts by its own rule, not as the nearest double.  The client's
;; model of that rule is held to the contract's vectors and to the real engine; then
;; seeded runs of random doubles go through the engine: each comes back bit for bit, or,
;; when no text reaches it, as the neighbour the sending rule names, and the strict
;; option refuses exactly those.

;;; Code:

(require 'ert)
(require 'trelvane)

(defun trelvane-test-engine-reading (text)
  "The double the engine reads from the float TEXT, by the client's model.
The digits are gathered as the engine gathers them: into an integer of
at most 2^64-1, further integer digits raising the exponent, further
fraction digits dropped."
  (should (string-match "\\`\\(-?\\)\\([0-9]+\\)\\(?:\\.\\([0-9]+\\)\\)?\\(?:[eE]\\([-+]?[0-9]+\\)\\)?\\'"
                        text))
  (let ((digits 0) (exponent 0) (full nil)
        (positive (equal (match-string 1 text) ""))
        (integer (match-string 2 text))
        (fraction (or (match-string 3 text) ""))
        (power (if (match-beginning 4) (string-to-number (match-string 4 text)) 0)))
    (dolist (c (string-to-list integer))
      (if (or full (> (+ (* digits 10) (- c ?0)) trelvane--max-integer))
          (setq full t exponent (1+ exponent))
        (setq digits (+ (* digits 10) (- c ?0)))))
    (dolist (c (string-to-list fraction))
      (unless (or full (setq full (> (+ (* digits 10) (- c ?0)) trelvane--max-integer)))
        (setq digits (+ (* digits 10) (- c ?0)) exponent (1- exponent))))
    (let ((value (trelvane--engine-float digits (+ exponent power))))
      (if positive value (- value)))))

(defun trelvane-test-strict-text (x)
  "The text the strict client sends for X, or nil when it refuses X."
  (condition-case nil
      (let ((trelvane-strict-floats t)) (trelvane-encode x))
    (trelvane-encode-error nil)))

(ert-deftest trelvane-the-table-holds-the-doubles-nearest-the-powers-of-ten ()
  ;; The C library's reading of "1eK" is correctly rounded: an independent source.
  (dotimes (k 309)
    (should (eql (aref trelvane--powers-of-ten k) (string-to-number (format "1e%d" k))))))

(ert-deftest trelvane-digits-beyond-2^53-convert-to-the-nearest-double ()
  ;; The model's first step: the digits, up to 2^64-1, to the nearest double, ties to even.
  ;; Between 2^60 and 2^61 the doubles are 2^8 apart.
  (dolist (case `((,(+ (expt 2 53) 1) ,(expt 2 53))                  ; a tie, to even below
                  (,(+ (expt 2 53) 3) ,(+ (expt 2 53) 4))            ; a tie, to even above
                  (,(+ (expt 2 60) (expt 2 7)) ,(expt 2 60))         ; a tie, to even below
                  (,(+ (expt 2 60) (expt 2 7) 1) ,(+ (expt 2 60) (expt 2 8))) ; past the tie
                  (,(+ (expt 2 60) (* 3 (expt 2 7))) ,(+ (expt 2 60) (expt 2 9)))
                  (,(+ (expt 2 60) (* 3 (expt 2 7)) -1) ,(+ (expt 2 60) (expt 2 8)))
                  (,(1- (expt 2 64)) ,(expt 2 64))))
    (should (equal (list (car case) (truncate (trelvane--engine-float (car case) 0))) case))))

(ert-deftest trelvane-the-model-reads-hard-texts-as-the-engine-does ()
  ;; Expected doubles from the reading rule in exact arithmetic: one rounding of the digits,
  ;; then one of the product or quotient; the first three are not the nearest doubles.
  (dolist (case '(("1e-23" "3b282db34012b252")   ; 1.0000000000000001e-23, not the nearest
                  ("1e-30" "39b4484bfeebc29f")   ; 9.999999999999999e-31
                  ("9007199254740993.0" "4340000000000001") ; 2^53 + 1 rounds up, tie to even
                  ("0.1" "3fb999999999999a")
                  ("5e-324" "0000000000000001")
                  ("1e-400" "0000000000000000")
                  ("-1e-400" "8000000000000000")
                  ("1.7976931348623157e308" "7fefffffffffffff")
                  ;; 21 digits: the last is dropped, so this reads as 18446744073709551615e-19.
                  ("1.84467440737095516159" "3ffd83c94fb6d2ac")))
    (should (equal (list (car case) (trelvane-test-hex (trelvane-test-engine-reading (car case))))
                   case)))
  (should (= (trelvane--engine-float 2 308) 1.0e+INF)))

(ert-deftest trelvane-every-contract-vector-model-engine-and-strict ()
  (let* ((vectors (gethash "vectors" (gethash "floats" trelvane-test-contract)))
         (sent (cl-map 'vector (lambda (v) (trelvane-test-bits-float (gethash "bits" v))) vectors))
         (expected (mapcar (lambda (v) (or (gethash "sends_bits" v) (gethash "bits" v))) vectors)))
    (should (> (length vectors) 20))
    (should (cl-some (lambda (v) (eq (gethash "reachable" v) :false)) vectors))
    ;; The contract's text of each, read by the client's model, is the double it names.
    (should (equal (mapcar (lambda (v) (trelvane-test-hex (trelvane-test-engine-reading (gethash "text" v))))
                           vectors)
                   expected))
    ;; The client's own text, by the model and by the engine, and the strict client.
    (should (equal (mapcar (lambda (x) (trelvane-test-hex (trelvane-test-engine-reading (trelvane-encode x))))
                           sent)
                   expected))
    (trelvane-test-with-engine engine ()
      (should (equal (mapcar #'trelvane-test-hex (trelvane-ping engine sent)) expected)))
    (should (equal (mapcar (lambda (x) (null (trelvane-test-strict-text x))) sent)
                   (mapcar (lambda (v) (eq (gethash "reachable" v) :false)) vectors)))))

(ert-deftest trelvane-the-strict-option-refuses-with-an-encode-error ()
  (let ((err (let ((trelvane-strict-floats t))
               (should-error (trelvane-encode [1.5 0.9319821584923423]) :type 'trelvane-encode-error))))
    (should (string-match-p "0\\.9319821584923423" (trelvane-error-text err))))
  ;; Integers stay integers, and short floats keep their shortest text.
  (should (equal (trelvane-encode [0.9319821584923423 12 1.0 -2.5e-07])
                 "[0.9319821584923422,12,1.0,-2.5e-07]")))

(defun trelvane-test-bit-pattern-double ()
  "A finite double from 64 random bits."
  (let ((bits (+ (ash (random (ash 1 32)) 32) (random (ash 1 32)))))
    (if (= (logand (ash bits -52) #x7ff) #x7ff)
        (trelvane-test-bit-pattern-double)
      (trelvane-test-bits-float (format "%016x" bits)))))

(defun trelvane-test-uniform-double ()
  "A double uniform on [0, 1): 53 random bits."
  (ldexp (float (random (ash 1 53))) -53))

(ert-deftest trelvane-the-search-shortcut-changes-no-text ()
  ;; The shortcut passes over digit counts that cannot work; the plain search must agree.
  (random "trelvane shortcut")
  (let ((faults nil))
    (dotimes (i 4000)
      (let* ((x (if (cl-oddp i) (trelvane-test-bit-pattern-double) (trelvane-test-uniform-double)))
             (fast (trelvane-encode x))
             (plain (let ((trelvane--search-shortcut nil)) (trelvane-encode x))))
        (unless (equal fast plain) (push (list (trelvane-test-hex x) fast plain) faults))))
    (should (equal faults nil))))

(defun trelvane-test-rule-neighbour (x)
  "The double the sending rule names for X, which no text reaches.
Of the two doubles one bit pattern away, the one toward zero (never
farther than the other), unless no text reaches it either."
  (let* ((bits (trelvane-test-float-bits x))
         (below (trelvane-test-bits-float (format "%016x" (1- bits)))))
    (if (trelvane-test-strict-text below)
        below
      (trelvane-test-bits-float (format "%016x" (1+ bits))))))

(defconst trelvane-test-batch 5000
  "How many doubles go in one ping.")

(defun trelvane-test-float-run (engine echo make count)
  "Send COUNT doubles made by MAKE through ENGINE; return (FAULTS . UNREACHABLE).
ECHO is a function giving the text of the last echo the engine wrote.  Each double must come
back bit for bit, or, when the strict client refuses it, as its rule
neighbour; each answer, sent back as it is, must come back as the same text."
  (let ((faults nil) (unreachable 0))
    (dotimes (_ (/ count trelvane-test-batch))
      (let ((sent (make-vector trelvane-test-batch nil)))
        (dotimes (i trelvane-test-batch) (aset sent i (funcall make)))
        (let* ((back (trelvane-ping engine sent 60))
               (text (funcall echo)))
          (dotimes (i trelvane-test-batch)
            (let* ((x (aref sent i)) (y (aref back i)) (strict (trelvane-test-strict-text x)))
              (cond ((and (eql x y) strict))
                    ((and (not strict) (eql y (trelvane-test-rule-neighbour x)))
                     (setq unreachable (1+ unreachable)))
                    (t (push (list (trelvane-test-hex x) :back (trelvane-test-hex y) :strict strict)
                             faults)))))
          (trelvane-ping engine back 60)
          (unless (equal (funcall echo) text)
            (push (list :sent-back-differs (cl-mismatch (funcall echo) text)) faults)))))
    (cons faults unreachable)))

(ert-deftest trelvane-random-doubles-reach-the-engine-as-themselves ()
  ;; 100,000 from random bit patterns over every exponent and 100,000 uniform on [0, 1).
  (let ((echo nil))
    (trelvane-test-with-engine engine (:trace (lambda (direction line)
                                                (when (eq direction 'receive)
                                                  (setq echo (substring line (string-search "\"echo\":" line))))))
      (dolist (set `(("random bit patterns" "trelvane bits 1" ,#'trelvane-test-bit-pattern-double)
                     ("uniform on [0, 1)" "trelvane uniform 1" ,#'trelvane-test-uniform-double)))
        (random (nth 1 set))
        (let ((run (trelvane-test-float-run engine (lambda () echo) (nth 2 set) 100000)))
          (message "  %s: 100000 doubles, %d that no text reaches" (car set) (cdr run))
          (should (equal (car run) nil))
          ;; The rule's one-in-a-few-hundred: a run that finds none has not tested it.
          (should (> (cdr run) 0)))))))

;;; floats-test.el ends here
