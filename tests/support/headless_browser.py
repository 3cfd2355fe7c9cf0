#!/usr/bin/python3
"""One visit of a real headless browser for the single sign-on tests.

Loads --url in Debian's chromium through chromium-driver (selenium), with
background networking off and every host name but localhost resolving to
nothing, trusting only the certificate whose public-key hash is --spki.
With --login USER PASSWORD it then fills the page's "username" and
"password" fields and submits the form. Writes the final URL and page to
--out + ".url" and --out + ".page"; exits 0 when the page loaded.
"""
import argparse
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--spki", required=True)
    parser.add_argument("--login", nargs=2)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as profile:
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--no-first-run", "--disable-default-apps", "--disable-extensions",
                     "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost",
                     "--ignore-certificate-errors-spki-list=" + args.spki, "--user-data-dir=" + profile):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        try:
            driver.set_page_load_timeout(60)
            driver.get(args.url)
            if args.login:
                driver.find_element(By.NAME, "username").send_keys(args.login[0])
                driver.find_element(By.NAME, "password").send_keys(args.login[1])
                before = driver.current_url
                driver.find_element(By.CSS_SELECTOR, "form").submit()
                WebDriverWait(driver, 60).until(
                    lambda d: d.execute_script("return document.readyState") == "complete"
                    and "username" not in d.page_source or d.current_url != before)
            with open(args.out + ".url", "w", encoding="utf-8") as out:
                out.write(driver.current_url)
            with open(args.out + ".page", "w", encoding="utf-8") as out:
                out.write(driver.page_source)
        finally:
            driver.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
